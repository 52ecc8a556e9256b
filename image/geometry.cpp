#include "image/geometry.h"

#include <algorithm>

#include "common/bytes.h"

Load ApplyMediaGeometry() {
  for (const std::uint8_t flag : Image.TrackMap) {
    if (flag > kTrackStored) return RejectImage();
  }
  const std::uint8_t type = Image.MediaType;
  const bool known = type < kMediaTypes && MediaTable[type].Geometry.TrackCount != 0;
  if (!known || (Image.Form == ImageForm::Headered && !MediaTable[type].InHeader)) return RejectImage();
  UseMediumGeometry(type);
  return Load::Loaded;
}

void UseMediumGeometry(std::uint8_t type) {
  ImageState.MediaType = type;
  ImageState.Geometry = Medium(type).Geometry;
  ImageState.Layout = ImageLayout::Fixed;
}

void UsePadded640Layout() {
  UseMediumGeometry(Media2DD640);
  GeometryRecord& g = ImageState.Geometry;
  g.LayoutSectors = static_cast<std::uint16_t>(std::uint32_t{g.TrackCount} * g.SectorsPerTrack);
  g.SectorsPerTrack = 9;
  ImageState.Layout = ImageLayout::Padded640;
}

namespace {

// Tracks past a medium's count that a disk of it may still carry: two cylinders.
constexpr std::uint32_t kSpareTracks = 4;

bool TakesD88Byte(const MediumRow& m, std::uint8_t d88Byte) {
  return d88Byte == kNoD88Byte || std::find(m.D88Bytes.begin(), m.D88Bytes.end(), d88Byte) != m.D88Bytes.end();
}

}  // namespace

std::uint8_t TableMediaType(std::uint32_t sectorSize, std::uint32_t sectors, std::uint32_t tracks, std::uint8_t d88Byte) {
  std::uint8_t fewest = 0;
  std::uint8_t most = 0;
  for (std::size_t type = 1; type < MediaTable.size(); ++type) {
    const MediumRow& m = MediaTable[type];
    const GeometryRecord& g = m.Geometry;
    if (m.BlockOnly || g.SectorSize != sectorSize || g.SectorsPerTrack != sectors || !TakesD88Byte(m, d88Byte)) continue;
    const auto t = static_cast<std::uint8_t>(type);
    // Disks often carry a cylinder or two past their media's count: those are not read.
    const bool holds = std::uint32_t{g.TrackCount} + kSpareTracks >= tracks;
    if (holds && (fewest == 0 || g.TrackCount < MediaTable[fewest].Geometry.TrackCount)) fewest = t;
    if (most == 0 || g.TrackCount > MediaTable[most].Geometry.TrackCount) most = t;
  }
  return fewest != 0 ? fewest : most;
}

std::uint8_t BootMediaType(std::span<const std::uint8_t> boot, std::uint32_t sectorSize, std::uint32_t sectors,
                           bool headOne) {
  if (boot.size() < kBootFieldBytes) return 0;
  const std::uint32_t total16 = Load16(boot, kBpbTotalSectors);
  const std::uint32_t total = total16 != 0 ? total16 : Load32(boot, kBpbTotalSectors32);
  const bool oneHead = Load16(boot, kBpbHeads) == 1 && !headOne;
  // A boot sector that begins with a jump, as every DOS boot sector does, and has no sector
  // size where a block keeps it holds no block.
  const bool noBlock = (boot[0] == 0xEB || boot[0] == 0xE9) && Load16(boot, kBpbSectorSize) != sectorSize;
  for (std::size_t type = 1; type < MediaTable.size(); ++type) {
    const MediumRow& m = MediaTable[type];
    const GeometryRecord& g = m.Geometry;
    if (!m.BlockOnly || g.SectorSize != sectorSize || g.SectorsPerTrack != sectors) continue;
    if (noBlock ? m.SingleSided && !headOne
                : total == std::uint32_t{g.TrackCount} * g.SectorsPerTrack && (!m.SingleSided || oneHead))
      return static_cast<std::uint8_t>(type);
  }
  return 0;
}
