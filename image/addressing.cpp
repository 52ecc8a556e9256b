#include "image/addressing.h"

#include "common/messages.h"
#include "image/discovery.h"
#include "image/geometry.h"
#include "platform/dos.h"

namespace {

// Logical sector (slot, in the padded layout) of the cluster's first sector.
std::uint16_t ClusterSector(std::uint16_t cluster) {
  const GeometryRecord& g = ImageGeometry;
  // Boot sector, two FATs, root directory, then the data area from cluster 2. Computed in
  // 16 bits, as the sector numbers are.
  auto sector = static_cast<std::uint16_t>((cluster - 2) * g.SectorsPerCluster + 1 + 2 * g.FatSectors +
                                           g.RootDirSectors);
  // The padded layout stores 8 sectors in 9 slots per track; a track holds four whole
  // clusters, so this adds the ninth slots that precede the cluster.
  if (ImageHeader.MediaType == Media2DD640Padded) sector = static_cast<std::uint16_t>(sector + cluster / 4 + 1);
  return sector;
}

bool TrackIsStored(std::size_t track) { return track < kTrackFlags && ImageHeader.TrackMap[track] != 0; }

}  // namespace

std::uint32_t ClusterPosition(std::uint16_t cluster) {
  const GeometryRecord& g = ImageGeometry;
  const std::uint16_t sector = ClusterSector(cluster);

  // Only stored tracks take space in the file. A cluster number outside the data area can
  // give a track beyond the map; only the map's own flags are ever counted.
  const std::size_t track = sector / g.SectorsPerTrack;
  const std::size_t counted = track < kTrackFlags ? track : kTrackFlags;
  std::uint32_t absent = 0;
  for (std::size_t t = 0; t < counted; ++t) absent += ImageHeader.TrackMap[t] == 0 ? 1 : 0;

  return ImageDataOffset + std::uint32_t{g.SectorSize} * sector - std::uint32_t{g.SectorSize} * absent * g.SectorsPerTrack;
}

void SeekCluster(std::uint16_t cluster) {
  if (!DosSeek(ImageHandle, ClusterPosition(cluster), DosSeekFrom::Start)) ReportSeekError();
}

bool ClusterIsStored(std::uint16_t cluster) {
  const GeometryRecord& g = ImageGeometry;
  const std::uint16_t sector = ClusterSector(cluster);
  // A cluster of two sectors can straddle two tracks (9-sector tracks).
  const std::size_t first = sector / g.SectorsPerTrack;
  const std::size_t last = (sector + g.SectorsPerCluster - 1u) / g.SectorsPerTrack;
  return TrackIsStored(first) && TrackIsStored(last);
}

void SeekStoredCluster(std::uint16_t cluster) {
  if (!ClusterIsStored(cluster)) ReportReadError();
  SeekCluster(cluster);
}

void ReadImage(std::span<std::uint8_t> buffer) {
  if (DosRead(ImageHandle, buffer) != static_cast<std::int32_t>(buffer.size())) ReportReadError();
}

std::uint8_t ReadImageOrReject(std::span<std::uint8_t> buffer) {
  if (DosRead(ImageHandle, buffer) == static_cast<std::int32_t>(buffer.size())) return 0;
  RejectImage();
  return 1;
}
