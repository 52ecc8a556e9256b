#include "image/fat_table.h"

#include <algorithm>
#include <bitset>

#include "common/messages.h"
#include "image/loaded.h"

std::array<std::uint8_t, 1024> BootSector{};
std::array<std::uint8_t, 6144> FatBuffer{};
std::array<std::uint8_t, kRootDirBytes> RootDirBuffer{};
std::array<std::uint16_t, kFatEntries> FatTable{};
std::uint16_t LastCluster = 0;

void UnpackFat() {
  const GeometryRecord& g = Image.Geometry;
  // The data sectors after the reserved sectors, the FAT copies and the root directory make
  // whole clusters numbered from 2.
  const std::uint32_t sectors = g.LayoutSectors != 0 ? g.LayoutSectors : std::uint32_t{g.TrackCount} * g.SectorsPerTrack;
  const std::uint32_t system = g.ReservedSectors + std::uint32_t{g.FatCopies} * g.FatSectors + g.RootDirSectors;
  const std::uint32_t clusters = sectors > system ? (sectors - system) / g.SectorsPerCluster : 0;
  LastCluster = static_cast<std::uint16_t>(std::min<std::uint32_t>(clusters, kMostClusters) + 1);

  // FAT12 packs two entries in three bytes:
  //   byte 0: n bits 7-0 | byte 1: n+1 bits 3-0, n bits 11-8 | byte 2: n+1 bits 11-4
  // Entry LastCluster + 1 comes along when LastCluster is even; the buffers have room for it.
  for (std::size_t n = 0, at = 0; n <= LastCluster; n += 2, at += 3) {
    const unsigned b0 = FatBuffer[at];
    const unsigned b1 = FatBuffer[at + 1];
    const unsigned b2 = FatBuffer[at + 2];
    FatTable[n] = static_cast<std::uint16_t>(b0 | ((b1 & 0x0F) << 8));
    FatTable[n + 1] = static_cast<std::uint16_t>((b1 >> 4) | (b2 << 4));
  }
}

bool PassChainCluster(ChainGuard& guard, std::uint16_t cluster, std::span<const std::uint16_t> fat) {
  // Clusters 0 and 1 hold the media byte and an end mark, no data: a chain that starts or
  // runs there leads out of the data area, as one past LastCluster does.
  if (cluster < 2 || cluster > LastCluster || fat[cluster] == cluster || guard.Passed.test(cluster)) return false;
  guard.Passed.set(cluster);
  return true;
}

void GuardChainCluster(ChainGuard& guard, std::uint16_t cluster, std::span<const std::uint16_t> fat) {
  if (!PassChainCluster(guard, cluster, fat)) ReportBadFat(ImagePath);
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
