#include "image/dim.h"

#include <algorithm>

#include "image/loaded.h"

bool IsDimFile(std::span<const std::uint8_t> lead) {
  return lead.size() >= kDimHeaderSize && LeadHolds(lead, "DIFC HEADER", kDimSignature);
}

std::uint8_t DimMediaType(std::uint8_t media) {
  switch (media) {
    case 0x00:
      return Media2HD8;
    case 0x02:
      return Media2HD15;
    case 0x09:
      return Media2HD144;
    default:
      return 0;  // 9 x 1024 and 26 x 256 sectors hold no FAT12 disk of these geometries
  }
}

Load LoadDimHeader() {
  const std::span<const std::uint8_t> lead = ImageLead();
  const auto flags = lead.subspan(kDimTrackFlags, kDimFlagCount);
  const std::uint8_t type = DimMediaType(lead[kDimMedia]);
  if (type == 0 || std::any_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f > 1; })) return RejectImage();
  ImageState.MediaType = type;
  ImageState.TrackMap.fill(kTrackAbsent);
  // The stored tracks follow one another; those that the file ends before the end of are not
  // there, and nor is any after them.
  const GeometryRecord& g = Medium(type).Geometry;
  const std::uint32_t trackBytes = std::uint32_t{g.SectorsPerTrack} * g.SectorSize;
  std::uint32_t end = kDimHeaderSize;
  for (std::size_t t = 0; t < g.TrackCount; ++t) {
    if (flags[t] == 0) continue;
    end += trackBytes;
    if (end <= Image.FileSize) ImageState.TrackMap[t] = kTrackStored;
  }
  return Load::Loaded;
}
