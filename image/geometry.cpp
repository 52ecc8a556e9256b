#include "image/geometry.h"

#include "common/messages.h"
#include "image/d88.h"
#include "image/discovery.h"
#include "image/forms.h"
#include "image/sector_table.h"
#include "platform/dos.h"

ImageHeaderRecord ImageHeader{};
std::uint16_t ImageDataOffset = 0;
std::uint32_t ImageFileSize = 0;
std::array<std::uint8_t, kLeadBytes> ImageLeadBytes{};
std::uint16_t ImageLeadLength = 0;
GeometryRecord ImageGeometry{};

void ResetImageGeometry() {
  ImageHeader.MediaType = 0;
  ImageHeader.TrackMap.fill(kTrackStored);
  ImageLeadLength = 0;
}

void ProbeImageSize() {
  // A failed seek leaves no size, which matches nothing: the file is taken as headered.
  const std::optional<std::uint32_t> size = DosSeek(ImageHandle, 0, DosSeekFrom::End);
  ImageFileSize = size.value_or(0);
  for (std::uint8_t type = 1; type < kMediaTypes && size; ++type) {
    if (RawImageSizes[type] == 0) continue;
    if (*size == RawImageSizes[type]) {
      ImageHeader.MediaType = type;
      ImageDataOffset = 0;
    } else if (*size == RawImageSizes[type] + kLeadingHeaderSize) {
      ImageHeader.MediaType = type;
      ImageDataOffset = kLeadingHeaderSize;
    }
  }
  const std::uint8_t matched = ImageHeader.MediaType;
  // A raw disk behind a 4096-byte header may be an FDI file, whose header has its say.
  if (matched != 0 && GeometryTable[matched].LayoutFromBoot == 0 && ImageDataOffset == 0) return;

  // No raw size: the first bytes tell the other forms apart. A failed read leaves none, and
  // the header of a headered image then comes up short as a failed read of it did. A size that
  // only a parameter block can bear out is no proof of a raw disk either: a D88 file may be as
  // long, and a boot sector never begins as a D88 header does.
  const std::int32_t got = DosReadAt(ImageHandle, 0, ImageLeadBytes);
  ImageLeadLength = static_cast<std::uint16_t>(got > 0 ? got : 0);
  const std::span<const std::uint8_t> lead = ImageLead();
  if (matched == 0) {
    ProbeFirstBytes(lead, size);
  } else if (ImageDataOffset == kLeadingHeaderSize && ProbeFdiHeader(lead, *size)) {
    return;
  } else if (GeometryTable[matched].LayoutFromBoot == 0) {
    return;
  } else if (size && IsD88File(lead, *size)) {
    TableImage = kTableD88;
    ImageHeader.MediaType = 0;
    ImageDataOffset = 0;
  }
}

std::uint8_t ApplyMediaGeometry() {
  for (const std::uint8_t flag : ImageHeader.TrackMap) {
    if (flag > kTrackStored) {
      RejectImage();
      return 1;
    }
  }
  const std::uint8_t type = ImageHeader.MediaType;
  // A headered image names one of the seven media; the other forms any row of the table.
  const bool known = type < kMediaTypes && GeometryTable[type].TrackCount != 0;
  if (!known || (ImageDataOffset == kHeaderSize && !IsHeaderedMediaType(type))) {
    RejectImage();
    return 1;
  }
  ImageGeometry = GeometryTable[type];
  ImageGeometry.SectorsPerCluster = static_cast<std::uint8_t>(ImageGeometry.ClusterSize / ImageGeometry.SectorSize);
  return 0;
}

void RejectImage() {
  ReportBadImage(ImagePath);
  DosClose(ImageHandle);
  ImageHandle = kNoHandle;
}
