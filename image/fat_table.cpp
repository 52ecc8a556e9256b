#include "image/fat_table.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>

#include "common/messages.h"
#include "image/addressing.h"
#include "image/bpb_layout.h"
#include "image/dim.h"
#include "image/forms.h"
#include "image/discovery.h"
#include "image/geometry.h"
#include "image/sector_table.h"
#include "platform/dos.h"

std::array<std::uint8_t, 1024> BootSector{};
std::array<std::uint8_t, 6144> FatBuffer{};
std::array<std::uint8_t, kRootDirBytes> RootDirBuffer{};
std::array<std::uint16_t, kFatEntries> FatTable{};
std::array<std::uint16_t, kFatEntries> SavedFatTable{};
std::uint16_t LastCluster = 0;
std::uint8_t ImageComplete = 1;

namespace {

// The boot area of a fixed layout (boot sector, both FAT copies, root directory: they lie one
// after the other from the boot sector's place on) is read in one piece and shared out.
std::array<std::uint8_t, 33 * 512> BootArea;  // the largest fixed layout, 2HD 1.44 MB

// Reads `count` sectors from logical sector `first` on into BootArea. 0 when complete; 1
// when the image was refused (message (2)).
std::uint8_t ReadBootArea(std::uint32_t first, std::uint32_t count) {
  return ReadSectorsOrReject(first, std::span(BootArea).first(count * ImageGeometry.SectorSize));
}

void Share(std::uint32_t sector, std::uint32_t count, std::span<std::uint8_t> into) {
  const std::uint32_t size = ImageGeometry.SectorSize;
  std::copy_n(BootArea.begin() + sector * size, count * size, into.begin());
}

// The padded layout keeps its eighth logical sector of every track in slot 8 and leaves
// the ninth slot for padding of 0xE5 bytes. Re-reads the FAT and root directory around it.
std::uint8_t SwitchToPadded640() {
  GeometryRecord& g = ImageGeometry;
  ImageHeader.MediaType = Media2DD640Padded;
  g.SectorsPerTrack = 8;
  g.FatSectors = 2;
  // Slots 1 and 2 the FAT, 3 and 4 its second copy, 5 to 7 and (past the padding in slot 8)
  // 9 to 12 the root directory.
  if (ReadBootArea(1, 12)) return 1;
  Share(0, 2, FatBuffer);
  Share(4, 3, RootDirBuffer);
  Share(8, 4, std::span(RootDirBuffer).subspan(3 * g.SectorSize));
  return 0;
}

// A disk read through the sector table: its records are walked (or its tracks decoded) for
// the geometry and the table, and the boot area is gathered from its sectors.
std::uint8_t LoadTableBootArea() {
  if (LoadTableDisk()) return 1;
  const GeometryRecord& g = ImageGeometry;
  if (g.LayoutFromBoot) return LoadBootSectorLayout();
  const std::uint32_t sector = g.SectorSize;
  if (ReadSectorsOrReject(0, std::span(BootSector).first(sector))) return 1;
  if (ReadSectorsOrReject(1, std::span(FatBuffer).first(sector * g.FatSectors))) return 1;
  if (ReadSectorsOrReject(1 + 2u * g.FatSectors, std::span(RootDirBuffer).first(sector * g.RootDirSectors))) return 1;
  return ApplyBootSectorLayout();
}

// The boot area of the raw and headered forms, read from the boot sector's place on.
std::uint8_t LoadStoredBootArea() {
  if (DimImage && LoadDimHeader()) return 1;

  // The file's size is the one the probe found at its end.
  const std::uint32_t dataSize = ImageFileSize - ImageDataOffset;

  if (ImageDataOffset == kHeaderSize) {
    // The probe has read the file's first bytes; a file shorter than the header is refused
    // as a short read of it.
    if (ImageLeadLength < kHeaderSize) {
      RejectImage();
      return 1;
    }
    // The media type byte, then one flag for each of the first kTrackFlags tracks.
    ImageHeader.MediaType = ImageLeadBytes[0];
    std::copy_n(ImageLeadBytes.begin() + 1, kTrackFlags, ImageHeader.TrackMap.begin());
  }
  if (ApplyMediaGeometry()) return 1;

  const GeometryRecord& g = ImageGeometry;
  const auto tracks = std::span(ImageHeader.TrackMap).first(g.TrackCount);
  if (std::find(tracks.begin(), tracks.end(), kTrackAbsent) != tracks.end()) ImageComplete = 0;
  // A map with absent tracks in a file long enough for all of them stores every track.
  if (ImageComplete == 0 && dataSize == RawImageSizes[ImageHeader.MediaType]) {
    ImageHeader.TrackMap.fill(kTrackStored);
    ImageComplete = 1;
  }
  if (g.LayoutFromBoot) return LoadBootSectorLayout();

  // Read from the first stored sectors on: the boot area lies in the first tracks. The
  // second FAT copy comes along in the one read but is never used.
  const std::uint32_t rootSector = 1 + 2u * g.FatSectors;
  if (ReadBootArea(0, rootSector + g.RootDirSectors)) return 1;
  Share(0, 1, BootSector);
  Share(1, g.FatSectors, FatBuffer);
  Share(rootSector, g.RootDirSectors, RootDirBuffer);

  // In a headered 2DD image, the ninth stored sector (data offset 4096) being all 0xE5 marks
  // the padded 640 KB layout; for both types it lies at this offset of the root directory.
  const std::uint8_t type = ImageHeader.MediaType;
  if (ImageDataOffset == kHeaderSize && (type == Media2DD640 || type == Media2DD720)) {
    const auto ninth = std::span(RootDirBuffer).subspan((5 - type) * 1024 + 512, 512);
    if (std::all_of(ninth.begin(), ninth.end(), [](std::uint8_t b) { return b == 0xE5; }))
      return SwitchToPadded640();
  }
  return ApplyBootSectorLayout();
}

}  // namespace

void ResetBootArea() { ImageComplete = 1; }

std::uint8_t LoadBootArea() {
  if (TableImage != kTableNone) return LoadTableBootArea();
  if (LoadStoredBootArea()) return 1;
  // Its reads take no left-out track into account: where one lies among the tracks of the
  // boot sector, the FAT copies or the root directory as the layout places them, the bytes
  // read there are a later track's, and the disk cannot be read.
  const GeometryRecord& g = ImageGeometry;
  if (!FirstSectorsAreStored(g.ReservedSectors + std::uint32_t{g.FatCopies} * g.FatSectors + g.RootDirSectors)) {
    RejectImage();
    return 1;
  }
  return 0;
}

namespace {

constexpr std::uint64_t Little64(std::uint64_t value) {
  return std::endian::native == std::endian::little ? value : __builtin_bswap64(value);
}

}  // namespace

void UnpackFat() {
  GeometryRecord& g = ImageGeometry;
  // The data sectors after the reserved sectors, the FAT copies and the root directory make
  // whole clusters numbered from 2. (The padded layout counts while SectorsPerTrack is 8.)
  const std::uint32_t sectors = g.LayoutSectors != 0 ? g.LayoutSectors : std::uint32_t{g.TrackCount} * g.SectorsPerTrack;
  const std::uint32_t system = g.ReservedSectors + std::uint32_t{g.FatCopies} * g.FatSectors + g.RootDirSectors;
  const std::uint32_t clusters = sectors > system ? (sectors - system) / g.SectorsPerCluster : 0;
  LastCluster = static_cast<std::uint16_t>(std::min<std::uint32_t>(clusters, kMostClusters) + 1);

  // FAT12 packs two entries in three bytes:
  //   byte 0: n bits 7-0 | byte 1: n+1 bits 3-0, n bits 11-8 | byte 2: n+1 bits 11-4
  // so six bytes, taken as one little-endian number, hold four entries of 12 bits each.
  // Entry LastCluster + 1 comes along when LastCluster is even; the buffers have room for it.
  std::size_t n = 0;
  std::size_t at = 0;
  for (; n + 3 <= LastCluster && at + 8 <= FatBuffer.size(); n += 4, at += 6) {
    std::uint64_t six;  // eight bytes loaded, the low six used
    std::memcpy(&six, FatBuffer.data() + at, sizeof six);
    six = Little64(six);
    FatTable[n] = static_cast<std::uint16_t>(six & 0xFFF);
    FatTable[n + 1] = static_cast<std::uint16_t>((six >> 12) & 0xFFF);
    FatTable[n + 2] = static_cast<std::uint16_t>((six >> 24) & 0xFFF);
    FatTable[n + 3] = static_cast<std::uint16_t>((six >> 36) & 0xFFF);
  }
  for (; n <= LastCluster; n += 2, at += 3) {
    const unsigned b0 = FatBuffer[at];
    const unsigned b1 = FatBuffer[at + 1];
    const unsigned b2 = FatBuffer[at + 2];
    FatTable[n] = static_cast<std::uint16_t>(b0 | ((b1 & 0x0F) << 8));
    FatTable[n + 1] = static_cast<std::uint16_t>((b1 >> 4) | (b2 << 4));
  }
  if (ImageHeader.MediaType == Media2DD640Padded) g.SectorsPerTrack = 9;
  SavedFatTable = FatTable;
}

void GuardChainCluster(ChainGuard& guard, std::uint16_t cluster, std::span<const std::uint16_t> fat) {
  // Clusters 0 and 1 hold the media byte and an end mark, no data: a chain that starts or
  // runs there leads out of the data area, as one past LastCluster does.
  if (cluster < 2 || cluster > LastCluster || fat[cluster] == cluster || guard.Passed.test(cluster))
    ReportBadFat(ImagePath);
  guard.Passed.set(cluster);
}

std::uint16_t CountChain(std::uint16_t first, std::span<const std::uint16_t> fat,
                         std::vector<std::uint16_t>* clusters) {
  ChainGuard guard;
  std::uint16_t count = 0;
  std::uint16_t cluster = first;
  do {
    ++count;
    GuardChainCluster(guard, cluster, fat);
    if (clusters != nullptr) clusters->push_back(cluster);
    const std::uint16_t next = fat[cluster];
    cluster = next == 0 ? 0xFFF : next;
  } while (cluster < 0xFF0);
  return count;
}
