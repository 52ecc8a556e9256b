#include "image/forms.h"

#include <algorithm>

#include "image/d88.h"
#include "image/dim.h"
#include "image/geometry.h"
#include "image/imd.h"
#include "image/nfd.h"
#include "image/packed.h"
#include "image/sector_table.h"

std::uint8_t DimImage = 0;

namespace {

// An IMD file begins with a line of text: "IMD ", printable characters, then the line's end
// (or the comment's) within the first bytes.
bool ImdHeaderHolds(std::span<const std::uint8_t> lead) {
  const auto text = lead.subspan(std::min<std::size_t>(4, lead.size()));
  const auto end = std::find_if(text.begin(), text.end(), [](std::uint8_t b) { return b < 0x20 || b > 0x7E; });
  return LeadHolds(lead, "IMD ") && end != text.end() && (*end == '\r' || *end == '\n' || *end == 0x1A);
}

}  // namespace

bool HoldsFormHeader(std::span<const std::uint8_t> lead, std::uint32_t size) {
  if (IsD88File(lead, size) || IsNfdFile(lead)) return true;
  if (LeadHolds(lead, "IMD ")) return ImdHeaderHolds(lead);
  if (IsPackedFile(lead)) return PackedHeaderHolds(lead);
  return IsDimFile(lead) && DimMediaType(lead[kDimMedia]) != 0;
}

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
  } else if (IsDimFile(lead)) {
    DimImage = 1;
    ImageDataOffset = kDimHeaderSize;
  } else {
    ImageDataOffset = kHeaderSize;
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
    default:
      return LoadPackedDisk();
  }
}
