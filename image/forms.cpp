#include "image/forms.h"

#include "image/d88.h"
#include "image/dim.h"
#include "image/geometry.h"
#include "image/fdd.h"
#include "image/hfe.h"
#include "image/imd.h"
#include "image/nfd.h"
#include "image/pc98_forms.h"
#include "image/packed.h"
#include "image/sector_table.h"

std::uint8_t DimImage = 0;

void ResetImageForm() {
  TableImage = kTableNone;
  DimImage = 0;
}

void ProbeFirstBytes(std::span<const std::uint8_t> lead, std::optional<std::uint32_t> size) {
  ImageDataOffset = 0;
  // The D88 header is told by its structure; a D88 disk whose name begins like a signature
  // stays a D88 disk.
  if (size && IsD88File(lead, *size)) {
    TableImage = kTableD88;
  } else if (IsNfdFile(lead)) {
    TableImage = kTableNfd;
  } else if (LeadHolds(lead, "IMD ")) {
    TableImage = kTableImd;
  } else if (IsPackedFile(lead)) {
    TableImage = kTablePacked;
  } else if (IsHfeFile(lead)) {
    TableImage = kTableHfe;
  } else if (IsFddFile(lead)) {
    TableImage = kTableFdd;
  } else if (IsDimFile(lead)) {
    DimImage = 1;
    ImageDataOffset = kDimHeaderSize;
  } else if (size && ProbeFdiHeader(lead, *size)) {
  } else if (size && IsDipSize(*size)) {
    ImageHeader.MediaType = Media2HD8;
    ImageDataOffset = kDipHeaderSize;
  } else {
    ImageDataOffset = kHeaderSize;
  }
}

bool ProbeFdiHeader(std::span<const std::uint8_t> lead, std::uint32_t size) {
  std::uint8_t type = 0;
  std::uint16_t offset = 0;
  switch (ReadFdiHeader(lead, size, type, offset)) {
    case FdiReading::None:
      return false;
    case FdiReading::Disk:
      ImageHeader.MediaType = type;
      ImageDataOffset = offset;
      return true;
    default:
      ImageHeader.MediaType = 0;  // no media: refused as the header is applied
      ImageDataOffset = 0;
      return true;
  }
}

std::uint8_t LoadTableDisk() {
  switch (TableImage) {
    case kTableD88:
      return LoadD88Disk();
    case kTableNfd:
      return LoadNfdDisk();
    case kTableImd:
      return LoadImdDisk();
    case kTableHfe:
      return LoadHfeDisk();
    case kTableFdd:
      return LoadFddDisk();
    default:
      return LoadPackedDisk();
  }
}
