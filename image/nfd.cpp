#include "image/nfd.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/bytes.h"
#include "image/placement.h"
#include "platform/dos.h"

namespace {

// Where the next record's data lies: records follow one another in the data part. 64 bits, so
// that sizes claimed by a damaged file cannot wrap around.
std::uint64_t DataAt = 0;

// Gathers one sector record of `track`; false for a size code that no sector has.
bool AddSector(std::uint32_t track, std::span<const std::uint8_t> record) {
  const std::uint32_t size = SectorSizeOfCode(record[kNfdN]);
  if (size == 0) return false;
  const RecordState state = record[kNfdStatus] != 0 ? RecordState::NoData : RecordState::Good;
  // Data that the file ends before the end of is not there.
  const bool inside = DataAt + size <= std::min(Image.FileSize, kFillEntry - 1);  // offsets stay below the fill mark
  AddRecord(track, record[kNfdR], size, inside ? static_cast<std::uint32_t>(DataAt) : 0,
            inside ? state : RecordState::NoData);
  DataAt += size;
  return true;
}

bool WalkRevision0(std::uint32_t dataStart) {
  if (dataStart < kNfdTable + kNfd0Tracks * kNfd0Records * kNfdRecord) return false;
  for (std::uint32_t t = 0; t < kNfd0Tracks; ++t) {
    for (std::uint32_t k = 0; k < kNfd0Records; ++k) {
      const auto record = TableBytes(kNfdTable + (t * kNfd0Records + k) * kNfdRecord, kNfdRecord, true);
      if (record.empty()) return false;
      if (record[kNfdC] == 0xFF) continue;
      if (!AddSector(t, record)) return false;
    }
  }
  return true;
}

bool WalkRevision1(std::uint32_t dataStart) {
  if (dataStart < kNfd1TablesEnd) return false;
  // Where the last track's record lists end: the tracks' lists follow one another in track
  // order, as their data do, so lists that overlap would hand one sector's data to another.
  std::uint64_t listsEnd = kNfd1TablesEnd;
  for (std::uint32_t t = 0; t < kNfd1Tracks; ++t) {
    const auto entry = TableBytes(kNfdTable + 4 * t, 4, true);
    if (entry.empty()) return false;
    const std::uint32_t at = Load32(entry, 0);
    if (at == 0) continue;
    // The track record and its record lists lie between the tables and the data part.
    if (at < listsEnd || at > dataStart || dataStart - at < kNfdRecord) return false;
    const auto head = TableBytes(at, kNfdRecord, true);
    if (head.empty()) return false;
    const std::uint32_t sectors = Load16(head, 0);
    const std::uint32_t specials = Load16(head, 2);
    if ((sectors + specials) * std::uint64_t{kNfdRecord} > dataStart - at - kNfdRecord) return false;
    listsEnd = at + (1 + sectors + specials) * std::uint64_t{kNfdRecord};
    MarkTrackSeen(t, false);
    for (std::uint32_t k = 0; k < sectors; ++k) {
      const auto record = TableBytes(at + kNfdRecord * (1 + k), kNfdRecord, true);
      if (record.empty() || !AddSector(t, record)) return false;
    }
    // The data of special reads follows the track's sectors; it is not a sector's.
    for (std::uint32_t k = 0; k < specials; ++k) {
      const auto record = TableBytes(at + kNfdRecord * (1 + sectors + k), kNfdRecord, true);
      if (record.empty()) return false;
      DataAt += (std::uint64_t{record[kNfdRepeats]} + 1) * Load32(record, kNfdLength);
    }
  }
  return true;
}

Load LoadDisk(bool map) {
  const std::span<const std::uint8_t> lead = ImageLead();
  const bool mapped = OpenTableSource(Image.FileSize, map);
  ClearRecords();
  bool accepted = lead.size() >= kNfdTable && (lead[kNfdHeads] == 1 || lead[kNfdHeads] == 2);
  if (accepted) {
    const std::uint32_t dataStart = Load32(lead, kNfdHeaderSize);
    DataAt = dataStart;
    accepted = dataStart <= Image.FileSize &&
               (lead[kNfdRevision] == '0' ? WalkRevision0(dataStart) : WalkRevision1(dataStart));
  }
  // The walk looks at the tables alone, so a cut through the data part under the mapping
  // shows in the file's size only: the walk runs again on the file as long as it now is.
  bool cut = false;
  if (mapped) {
    const std::optional<std::uint32_t> now = DosFileSize(ImageHandle);
    cut = !now || *now < Image.FileSize;
    if (cut) ImageState.FileSize = now.value_or(0);
  }
  return PlaceWalkedRecords({.Mapped = mapped, .Walked = accepted, .Cut = cut}, LoadDisk);
}

}  // namespace

bool IsNfdFile(std::span<const std::uint8_t> lead) {
  constexpr std::string_view r0{"T98FDDIMAGE.R0\0\0", kNfdSignatureSize};
  constexpr std::string_view r1{"T98FDDIMAGE.R1\0\0", kNfdSignatureSize};
  return LeadHolds(lead, r0) || LeadHolds(lead, r1);
}

Load LoadNfdDisk() { return LoadDisk(true); }
