#include "image/bpb_layout.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "image/addressing.h"
#include "image/fat_table.h"
#include "image/geometry.h"

namespace {

constexpr std::uint32_t kLargestCluster = 32768;  // ClusterSize is 16 bits
// The root directory of any parameter block (at most 65535 entries) fits its buffer.
static_assert(RootDirBuffer.size() >= (0xFFFFu * 32 + 1023) / 1024 * 1024);

// The first bytes of a FAT: entry 0 holds the media byte with 0xF above it, entry 1 an end
// or reserved mark (0xFF0 to 0xFFF: FAT writers differ in which one they put there).
//   byte 0: media   byte 1: entry 1 low 4 bits | 0xF   byte 2: entry 1 high 8 bits
bool BeginsAsFat(std::span<const std::uint8_t> bytes) {
  const std::uint16_t entry0 = static_cast<std::uint16_t>(bytes[0] | ((bytes[1] & 0x0F) << 8));
  const std::uint16_t entry1 = static_cast<std::uint16_t>((bytes[1] >> 4) | (bytes[2] << 4));
  return entry0 >= 0xFF0 && entry1 >= 0xFF0;
}

// Whether the FAT copy that starts at logical sector `first` begins as a FAT does. A sector
// that cannot be read is no FAT.
bool FatBeginsAt(std::uint32_t first) {
  std::array<std::uint8_t, 1024> sector{};
  const auto bytes = std::span(sector).first(Image.Geometry.SectorSize);
  return ReadSectors(first, bytes) && BeginsAsFat(bytes);
}

// Each copy of the layout's FAT begins as a FAT does where the layout puts it.
bool FatCopiesBegin(const BootLayoutRecord& layout) {
  for (std::uint32_t copy = 0; copy < layout.FatCopies; ++copy) {
    if (!FatBeginsAt(layout.ReservedSectors + copy * layout.FatSectors)) return false;
  }
  return true;
}

// The media byte that DOS 1.x puts first in the FAT of the single-sided disks it formats
// without a parameter block: 0xFE for 160 KB, 0xFC for 180 KB; 0 for the other media.
std::uint8_t SingleSidedMediaByte(std::uint8_t type) {
  return type == Media1D160 ? 0xFE : type == Media1D180 ? 0xFC : 0;
}

// For a single-sided disk whose boot sector holds no parameter block: DOS's layout for the
// media (its row of the media table) when the first FAT's first byte is the media's byte. The
// FAT copies are checked afterwards, as for a block's layout.
bool MediaByteLayout(BootLayoutRecord& layout) {
  const GeometryRecord& g = Image.Geometry;
  const std::uint8_t media = SingleSidedMediaByte(Image.MediaType);
  std::array<std::uint8_t, 1024> sector{};
  const auto bytes = std::span(sector).first(g.SectorSize);
  if (media == 0 || !ReadSectors(1, bytes) || bytes[0] != media) return false;
  layout = {static_cast<std::uint8_t>(g.ClusterSize / g.SectorSize), g.ReservedSectors, g.FatCopies, g.FatSectors,
            g.RootDirSectors, static_cast<std::uint16_t>(std::uint32_t{g.TrackCount} * g.SectorsPerTrack)};
  return true;
}

// Makes the layout Image.Geometry's and reads the FAT and root directory from where it puts
// them. Refused after a short read (message (2)).
Load TakeLayout(const BootLayoutRecord& layout) {
  GeometryRecord& g = ImageState.Geometry;
  ImageState.Layout = ImageLayout::ParameterBlock;
  g.SectorsPerCluster = layout.SectorsPerCluster;
  g.ClusterSize = static_cast<std::uint16_t>(layout.SectorsPerCluster * g.SectorSize);
  g.ReservedSectors = layout.ReservedSectors;
  g.FatCopies = layout.FatCopies;
  g.FatSectors = layout.FatSectors;
  g.RootDirSectors = layout.RootDirSectors;
  g.LayoutSectors = layout.TotalSectors;

  // The FAT as far as the buffer goes, which covers every cluster; the rest of the buffer
  // is cleared so that unpacking sees no bytes of an earlier image.
  const std::size_t fatBytes = std::min<std::size_t>(std::size_t{layout.FatSectors} * g.SectorSize, FatBuffer.size());
  if (ReadSectorsOrReject(layout.ReservedSectors, std::span(FatBuffer).first(fatBytes)) == Load::Refused)
    return Load::Refused;
  std::fill(FatBuffer.begin() + static_cast<std::ptrdiff_t>(fatBytes), FatBuffer.end(), 0);
  const std::uint32_t root = layout.ReservedSectors + std::uint32_t{layout.FatCopies} * layout.FatSectors;
  return ReadSectorsOrReject(root, std::span(RootDirBuffer).first(std::size_t{layout.RootDirSectors} * g.SectorSize));
}

// A disk stored whole and in order (neither read through the sector table nor missing a
// track) may be laid out in sectors of another size than the media's: mkfs.fat -S 512 at
// the size of the 2HD disk of 1024-byte sectors. When the block gives such a size, one that
// divides the media's track, `g` becomes the media in sectors of that size (tracks of the
// same length) and the result is true; otherwise `g` is left as it is.
bool TakeBlockSectorSize(GeometryRecord& g) {
  const std::uint32_t size = Load16(BootSector, kBpbSectorSize);
  const std::uint32_t track = std::uint32_t{g.SectorSize} * g.SectorsPerTrack;
  if (size == g.SectorSize || IsRecordForm(Image.Form) || Image.Complete == 0 || Image.Layout == ImageLayout::Padded640)
    return false;
  if (size < 128 || size > BootSector.size() || (size & (size - 1)) != 0 || track % size != 0) return false;
  g.SectorSize = static_cast<std::uint16_t>(size);
  g.SectorsPerTrack = static_cast<std::uint8_t>(track / size);
  return true;
}

}  // namespace

bool ParseBootLayout(std::span<const std::uint8_t> boot, const GeometryRecord& geometry, BootLayoutRecord& layout) {
  const std::uint32_t sectorSize = Load16(boot, kBpbSectorSize);
  const std::uint32_t perCluster = boot[kBpbSectorsPerCluster];
  const std::uint32_t reserved = Load16(boot, kBpbReservedSectors);
  const std::uint32_t copies = boot[kBpbFatCopies];
  const std::uint32_t rootEntries = Load16(boot, kBpbRootEntries);
  const std::uint32_t total16 = Load16(boot, kBpbTotalSectors);
  const std::uint32_t total = total16 != 0 ? total16 : Load32(boot, kBpbTotalSectors32);
  const std::uint32_t fatSectors = Load16(boot, kBpbFatSectors);
  const std::uint32_t mediaSectors = std::uint32_t{geometry.TrackCount} * geometry.SectorsPerTrack;

  if (sectorSize != geometry.SectorSize) return false;
  if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0 || perCluster * sectorSize > kLargestCluster) return false;
  if (reserved == 0) return false;
  if (copies != 1 && copies != 2) return false;
  if (rootEntries == 0) return false;
  if (total > mediaSectors) return false;
  if (fatSectors == 0) return false;
  const std::uint32_t rootSectors = (rootEntries * 32 + sectorSize - 1) / sectorSize;
  const std::uint32_t system = reserved + copies * fatSectors + rootSectors;
  if (system >= total) return false;
  const std::uint32_t clusters = (total - system) / perCluster;
  if (clusters == 0 || clusters > kMostClusters) return false;
  // 12 bits for each entry from 0 to the last cluster.
  if (fatSectors * sectorSize * 2 < (clusters + 2) * 3) return false;

  layout = {static_cast<std::uint8_t>(perCluster), static_cast<std::uint16_t>(reserved),
            static_cast<std::uint8_t>(copies),     static_cast<std::uint16_t>(fatSectors),
            static_cast<std::uint16_t>(rootSectors), static_cast<std::uint16_t>(total)};
  return true;
}

bool IsFixedLayout(const BootLayoutRecord& layout, const GeometryRecord& geometry) {
  return layout.SectorsPerCluster == geometry.SectorsPerCluster && layout.ReservedSectors == 1 &&
         layout.FatCopies == 2 && layout.FatSectors == geometry.FatSectors &&
         layout.RootDirSectors == geometry.RootDirSectors;
}

Load ApplyBootSectorLayout() {
  BootLayoutRecord layout{};
  GeometryRecord g = Image.Geometry;
  const bool otherSectors = TakeBlockSectorSize(g);
  if (!ParseBootLayout(BootSector, g, layout)) return Load::Loaded;
  // In sectors of another size the block has to describe exactly the file's disk; in the
  // media's it has to describe another layout than the fixed one.
  if (otherSectors ? std::uint32_t{layout.TotalSectors} * g.SectorSize != Image.FileSize - ImageDataOffset()
                   : IsFixedLayout(layout, g))
    return Load::Loaded;
  // A block that says more than the disk holds is not believed: each FAT copy has to begin
  // where it says. (A FAT at the fixed place that begins as one does not settle it: a smaller
  // FAT than the fixed one begins there as well.)
  const GeometryRecord fixed = Image.Geometry;
  ImageState.Geometry = g;
  if (!FatCopiesBegin(layout)) {
    ImageState.Geometry = fixed;
    return Load::Loaded;
  }
  return TakeLayout(layout);
}

Load LoadBootSectorLayout() {
  if (ReadSectorsOrReject(0, std::span(BootSector).first(Image.Geometry.SectorSize)) == Load::Refused)
    return Load::Refused;
  // Only the size tells this disk from any other file: the block has to describe exactly the
  // disk that the size makes, and the FAT copies have to bear it out.
  BootLayoutRecord layout{};
  GeometryRecord g = Image.Geometry;
  TakeBlockSectorSize(g);
  const std::uint32_t diskSectors = std::uint32_t{g.TrackCount} * g.SectorsPerTrack;
  // A block that gives the media's sector size, or another one that the size bears out, is
  // one, plausible or not; DOS 1.x boot sectors hold code there.
  const bool block = Load16(BootSector, kBpbSectorSize) == g.SectorSize;
  if (block ? !ParseBootLayout(BootSector, g, layout) : !MediaByteLayout(layout)) return RejectImage();
  ImageState.Geometry = g;
  if (layout.TotalSectors != diskSectors || !FatCopiesBegin(layout)) return RejectImage();
  return TakeLayout(layout);
}
