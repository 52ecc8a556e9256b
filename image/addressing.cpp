#include "image/addressing.h"

#include <algorithm>
#include <climits>

#include "console/messages.h"
#include "image/loaded.h"
#include "image/sector_table.h"
#include "platform/dos.h"

namespace {

// Logical sector (slot, in the padded layout) of the cluster's first sector.
std::uint16_t ClusterSector(std::uint16_t cluster) {
  const GeometryRecord& g = Image.Geometry;
  // Reserved sectors (the boot sector), the FAT copies, the root directory, then the data area
  // from cluster 2. Computed in 16 bits, as the sector numbers are.
  auto sector = static_cast<std::uint16_t>((cluster - 2) * g.SectorsPerCluster + g.ReservedSectors +
                                           g.FatCopies * g.FatSectors + g.RootDirSectors);
  // The padded layout stores 8 sectors in 9 slots per track; a track holds four whole
  // clusters, so this adds the ninth slots that precede the cluster.
  if (Image.Layout == ImageLayout::Padded640) sector = static_cast<std::uint16_t>(sector + cluster / 4 + 1);
  return sector;
}

// The tracks whose flags count: those of a headered image's header, or all of a larger disk's.
// A track past them is not stored.
std::size_t CountedTracks() { return std::max<std::size_t>(kTrackFlags, Image.Geometry.TrackCount); }

}  // namespace

bool TrackIsStored(std::size_t track) { return track < CountedTracks() && Image.TrackMap[track] != kTrackAbsent; }

std::uint32_t SlotPosition(std::uint32_t slot) {
  const GeometryRecord& g = Image.Geometry;
  // Only stored tracks take space in the file. A cluster number outside the data area can
  // give a track beyond the map; only the map's own flags are ever counted.
  const std::size_t track = slot / g.SectorsPerTrack;
  const std::size_t counted = std::min(track, CountedTracks());
  std::uint32_t absent = 0;
  for (std::size_t t = 0; t < counted; ++t) absent += Image.TrackMap[t] == kTrackAbsent ? 1 : 0;
  return ImageDataOffset() + std::uint32_t{g.SectorSize} * slot - std::uint32_t{g.SectorSize} * absent * g.SectorsPerTrack;
}

std::uint32_t ClusterPosition(std::uint16_t cluster) {
  const std::uint16_t sector = ClusterSector(cluster);
  if (IsRecordForm(Image.Form)) return TableSectorsStored(sector, 1) ? Image.Table[sector] : 0;
  return SlotPosition(sector);
}

bool FirstSectorsAreStored(std::uint32_t count) {
  if (IsRecordForm(Image.Form) || count == 0) return true;
  const std::size_t last = (count - 1) / Image.Geometry.SectorsPerTrack;
  for (std::size_t track = 0; track <= last; ++track) {
    if (!TrackIsStored(track)) return false;
  }
  return true;
}

bool ClusterIsStored(std::uint16_t cluster) {
  const GeometryRecord& g = Image.Geometry;
  const std::uint16_t sector = ClusterSector(cluster);
  if (IsRecordForm(Image.Form)) return TableSectorsStored(sector, g.SectorsPerCluster);
  // A cluster can straddle tracks (9-sector tracks), or span several (large clusters).
  const std::size_t first = sector / g.SectorsPerTrack;
  const std::size_t last = (sector + g.SectorsPerCluster - 1u) / g.SectorsPerTrack;
  for (std::size_t track = first; track <= last; ++track) {
    if (!TrackIsStored(track)) return false;
  }
  return true;
}

namespace {

// True when cluster N + 1 is stored and lies right after cluster N in the image file, so that
// the two are read in one piece. Two stored clusters in a row have no left-out track between
// them; the padded layout is read a cluster at a time, its ninth slots left out.
bool NextClusterFollows(std::uint16_t cluster) {
  return Image.Layout != ImageLayout::Padded640 && ClusterIsStored(static_cast<std::uint16_t>(cluster + 1));
}

}  // namespace

std::uint16_t ClusterRunLength(std::uint16_t first, std::span<const std::uint16_t> fat, std::uint16_t most) {
  std::uint16_t count = 1;
  for (std::uint16_t k = first; count < most && fat[k] == k + 1 && NextClusterFollows(k); ++k) ++count;
  return count;
}

void ReadClusterRun(std::uint16_t first, std::uint16_t count, std::span<std::uint8_t> buffer) {
  const std::uint32_t clusterSize = Image.Geometry.ClusterSize;
  if (IsRecordForm(Image.Form)) {
    if (!ReadTableSectors(ClusterSector(first), buffer.first(std::size_t{count} * clusterSize)))
      ReportReadError(ImagePath, DosErrorReason());
    return;
  }
  // Clusters that follow one another in the file come with one positioned read; the run is
  // cut where a left-out track or a ninth slot lies inside it.
  std::uint16_t done = 0;
  while (done < count) {
    const auto start = static_cast<std::uint16_t>(first + done);
    if (!ClusterIsStored(start)) ReportReadError(ImagePath, "A track that the image file leaves out");
    std::uint16_t piece = 1;
    while (done + piece < count && NextClusterFollows(static_cast<std::uint16_t>(start + piece - 1))) ++piece;
    const auto part = buffer.subspan(std::size_t{done} * clusterSize, std::size_t{piece} * clusterSize);
    if (DosReadAt(ImageHandle, ClusterPosition(start), part) != static_cast<std::int32_t>(part.size()))
      ReportReadError(ImagePath, DosErrorReason());
    done = static_cast<std::uint16_t>(done + piece);
  }
}

bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer) {
  if (IsRecordForm(Image.Form)) return ReadTableSectors(first, buffer);
  const std::uint64_t position = ImageDataOffset() + std::uint64_t{Image.Geometry.SectorSize} * first;
  if (position > UINT32_MAX) return false;
  return DosReadAt(ImageHandle, static_cast<std::uint32_t>(position), buffer) == static_cast<std::int32_t>(buffer.size());
}

Load ReadSectorsOrReject(std::uint32_t first, std::span<std::uint8_t> buffer) {
  return ReadSectors(first, buffer) ? Load::Loaded : RejectImage();
}
