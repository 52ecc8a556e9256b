/*
 * Checks a header's fields for a plausible floppy, then against the file's size, then against the
 * media table, whose first fitting row gives the type; DIP is told by size alone.
 */
#include "image/pc98_forms.h"

#include "common/bytes.h"
#include "image/loaded.h"

namespace {

constexpr std::size_t kFdiFields = 0x20;
constexpr std::size_t kFdiHeaderSize = 0x08;
constexpr std::size_t kFdiDataSize = 0x0C;
constexpr std::size_t kFdiSectorSize = 0x10;
constexpr std::size_t kFdiSectors = 0x14;
constexpr std::size_t kFdiSides = 0x18;
constexpr std::size_t kFdiCylinders = 0x1C;
constexpr std::uint32_t kMostCylinders = 90;
constexpr std::uint32_t kMostSectors = 64;

}  // namespace

FdiReading ReadFdiHeader(std::span<const std::uint8_t> lead, std::uint32_t size, std::uint8_t& type,
                         std::uint16_t& offset) {
  // The length test comes first, so that every field load below stays inside `lead`.
  if (lead.size() < kFdiFields || Load32(lead, 0) != 0) return FdiReading::None;
  const std::uint32_t header = Load32(lead, kFdiHeaderSize);
  const std::uint32_t data = Load32(lead, kFdiDataSize);
  const std::uint32_t sectorSize = Load32(lead, kFdiSectorSize);
  const std::uint32_t sectors = Load32(lead, kFdiSectors);
  const std::uint32_t sides = Load32(lead, kFdiSides);
  const std::uint32_t cylinders = Load32(lead, kFdiCylinders);
  const bool floppy = (sectorSize == 128 || sectorSize == 256 || sectorSize == 512 || sectorSize == 1024) &&
                      sectors >= 1 && sectors <= kMostSectors && (sides == 1 || sides == 2) && cylinders >= 1 &&
                      cylinders <= kMostCylinders && header >= kFdiFields;
  if (!floppy) return FdiReading::None;
  // At most 90 x 2 x 64 x 1024 bytes: no overflow.
  const std::uint64_t disk = std::uint64_t{sectorSize} * sectors * sides * cylinders;
  // For example 1024 x 8 x 2 x 77 gives 1261568 bytes, which with a header of 4096 needs a file of
  // 1265664. The sum is taken in 64 bits, so a huge header cannot wrap round to match.
  if (data != disk || std::uint64_t{header} + data != size) return FdiReading::Contradicted;
  // A header size of a headered image's would read as one; no FDI writer makes it.
  if (header > 0xFFFF || header == kHeaderSize) return FdiReading::None;
  // Starts at 1 because type 0 means no medium.
  for (std::uint8_t t = 1; t < kMediaTypes; ++t) {
    const MediumRow& m = MediaTable[t];
    const GeometryRecord& g = m.Geometry;
    if (g.SectorSize != sectorSize || g.SectorsPerTrack != sectors) continue;
    // TrackCount counts the tracks of both sides, so the side test is needed too: 1 x 80 and 2 x
    // 40 both make 80.
    if (g.TrackCount != sides * cylinders || m.SingleSided != (sides == 1)) continue;
    type = t;
    // The cast loses nothing, as headers above 0xFFFF are gone by now; `type` and `offset` are
    // written for a Disk alone.
    offset = static_cast<std::uint16_t>(header);
    return FdiReading::Disk;
  }
  return FdiReading::None;
}

bool IsDipSize(std::uint32_t size) { return size == MediaTable[Media2HD8].RawSize + kDipHeaderSize; }
