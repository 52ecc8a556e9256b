#include "image/geometry.h"

#include "common/console.h"
#include "common/messages.h"
#include "common/records.h"
#include "image/forms.h"
#include "image/discovery.h"
#include "platform/dos.h"

ImageHeaderRecord ImageHeader{};
std::uint16_t ImageDataOffset = 0;
std::uint32_t ImageFileSize = 0;
std::array<std::uint8_t, kLeadBytes> ImageLeadBytes{};
std::uint16_t ImageLeadLength = 0;
GeometryRecord ImageGeometry{};

void ProbeImageSize() {
  // A failed seek leaves no size, which matches nothing: the file is taken as headered.
  const std::optional<std::uint32_t> size = DosSeek(ImageHandle, 0, DosSeekFrom::End);
  ImageFileSize = size.value_or(0);
  for (std::uint8_t type = Media2HD8; type <= Media2D360 && size; ++type) {
    if (*size == RawImageSizes[type]) {
      ImageHeader.MediaType = type;
      ImageDataOffset = 0;
    } else if (*size == RawImageSizes[type] + kLeadingHeaderSize) {
      ImageHeader.MediaType = type;
      ImageDataOffset = kLeadingHeaderSize;
    }
  }
  ResetImageForm();
  ImageLeadLength = 0;
  if (ImageHeader.MediaType != 0) return;

  // No raw size: the first bytes tell the other forms apart. A failed read leaves none, and
  // the header of a headered image then comes up short as a failed read of it did.
  const std::int32_t got = DosReadAt(ImageHandle, 0, ImageLeadBytes);
  ImageLeadLength = static_cast<std::uint16_t>(got > 0 ? got : 0);
  ProbeFirstBytes(std::span(ImageLeadBytes).first(ImageLeadLength), size);
}

std::uint8_t ApplyMediaGeometry() {
  for (const std::uint8_t flag : ImageHeader.TrackMap) {
    if (flag > 1) {
      RejectImage();
      return 1;
    }
  }
  const std::uint8_t type = ImageHeader.MediaType;
  if (type == 0 || type > Media2D360) {
    RejectImage();
    return 1;
  }
  ImageGeometry = GeometryTable[type];
  ImageGeometry.SectorsPerCluster = static_cast<std::uint8_t>(ImageGeometry.ClusterSize / ImageGeometry.SectorSize);
  return 0;
}

void RejectImage() {
  PutTextWithName(MessageTexts[2], ImagePath);
  DosClose(ImageHandle);
  ImageHandle = kNoHandle;
  ExitStatus = 2;
}
