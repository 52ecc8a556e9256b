/*
 * Turns a fixed sector table into records for the placement without reading any sector data.
 * LoadDisk opens the table source, clears the records, walks the table and passes the outcome to
 * PlaceWalkedRecords. A refused walk may leave records already added, so the outcome goes along
 * with them.
 */
#include "image/fdd.h"

#include "common/bytes.h"
#include "image/loaded.h"
#include "image/placement.h"

namespace {

constexpr std::uint32_t kTable = 0xDC;
constexpr std::uint32_t kTracks = 160;
constexpr std::uint32_t kEntries = 26;  // a track
constexpr std::uint32_t kEntry = 12;
// 0xDC + 160 * 26 * 12 = 50140, the lowest offset accepted for sector data.
constexpr std::uint32_t kTableEnd = kTable + kTracks * kEntries * kEntry;
constexpr std::size_t kC = 0x00;  // 0xFF: no sector
constexpr std::size_t kR = 0x02;
constexpr std::size_t kN = 0x03;
constexpr std::size_t kFill = 0x04;
constexpr std::size_t kOffset = 0x08;
constexpr std::uint32_t kFilled = 0xFFFFFFFF;
constexpr std::uint8_t kMostSizeCode = 7;

enum class Walk : std::uint8_t { Done, Refused };

Walk WalkTable() {
  if (Image.FileSize < kTableEnd) return Walk::Refused;
  for (std::uint32_t t = 0; t < kTracks; ++t) {
    for (std::uint32_t k = 0; k < kEntries; ++k) {
      const auto e = TableBytes(kTable + (t * kEntries + k) * kEntry, kEntry, true);
      if (e.size() != kEntry) return Walk::Refused;
      if (e[kC] == 0xFF) continue;
      if (e[kN] > kMostSizeCode) return Walk::Refused;
      const std::uint32_t size = SectorSizeOfCode(e[kN]);
      // Offsets from kFillEntry up would read as fill entries in AddRecord's place argument;
      // testing offset <= FileSize first keeps the subtraction from wrapping.
      const std::uint32_t offset = Load32(e, kOffset);
      if (offset == kFilled) {
        AddRecord(t, e[kR], size, kFillEntry | e[kFill], RecordState::Good);
      } else if (offset >= kTableEnd && offset < kFillEntry && offset <= Image.FileSize &&
                 Image.FileSize - offset >= size) {
        AddRecord(t, e[kR], size, offset, RecordState::Good);
      } else {
        AddRecord(t, e[kR], size, 0, RecordState::NoData);
      }
    }
  }
  return Walk::Done;
}

Load LoadDisk(bool map) {
  const bool mapped = OpenTableSource(Image.FileSize, map);
  // LoadDisk is handed on below to be run again, and a second walk must start with no records.
  ClearRecords();
  const Walk walk = WalkTable();
  return PlaceWalkedRecords({.Mapped = mapped, .Walked = walk != Walk::Refused}, LoadDisk);
}

}  // namespace

bool IsFddFile(std::span<const std::uint8_t> lead) {
  // The signature covers six bytes, so lead[6] needs its own length test.
  return LeadHolds(lead, "VFD1.0") && lead.size() > 6 && lead[6] >= '0' && lead[6] <= '9';
}

Load LoadFddDisk() { return LoadDisk(true); }
