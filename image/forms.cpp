#include "image/forms.h"

#include <algorithm>
#include <numeric>

#include "common/bytes.h"
#include "image/d88.h"
#include "image/dim.h"
#include "image/geometry.h"
#include "image/imd.h"
#include "image/nfd.h"
#include "image/packed.h"
#include "image/sector_table.h"

std::uint8_t DimImage = 0;

namespace {

// The header of a TeleDisk file ends with the CRC of its first ten bytes (polynomial 0xA097,
// from 0, most significant bit first).
constexpr std::size_t kTeleHeaderCrc = 10;
bool TeleDiskHeaderHolds(std::span<const std::uint8_t> lead) {
  if (lead.size() < kTeleHeaderCrc + 2) return false;
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : lead.first(kTeleHeaderCrc)) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc == Load16(lead, kTeleHeaderCrc);
}

// The bytes of a CopyQM file's header add up to 0 (modulo 256).
constexpr std::size_t kCopyQmHeaderSize = 133;
bool CopyQmHeaderHolds(std::span<const std::uint8_t> lead) {
  if (lead.size() < kCopyQmHeaderSize) return false;
  const auto header = lead.first(kCopyQmHeaderSize);
  return (std::accumulate(header.begin(), header.end(), 0u) & 0xFF) == 0;
}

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
  if (IsPackedFile(lead)) return TeleDiskHeaderHolds(lead) || CopyQmHeaderHolds(lead);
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
