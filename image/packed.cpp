#include "image/packed.h"

#include "common/bytes.h"
#include "image/copyqm.h"
#include "image/geometry.h"
#include "image/teledisk.h"

bool IsPackedFile(std::span<const std::uint8_t> lead) {
  if (lead.size() < 3) return false;
  const bool teledisk = (lead[0] == 'T' && lead[1] == 'D') || (lead[0] == 't' && lead[1] == 'd');
  const bool copyqm = lead[0] == 'C' && lead[1] == 'Q' && lead[2] == 0x14;
  return teledisk || copyqm;
}

bool PackedHeaderHolds(std::span<const std::uint8_t> lead) {
  if (lead.size() >= kTeleHeaderSize && (lead[0] == 'T' || lead[0] == 't'))
    return TeleDiskCrc(lead.first(10)) == Load16(lead, 10);
  if (lead.size() < kCopyQmHeaderSize) return false;
  std::uint8_t sum = 0;
  for (const std::uint8_t b : lead.first(kCopyQmHeaderSize)) sum = static_cast<std::uint8_t>(sum + b);
  return lead[0] == 'C' && sum == 0;
}

std::uint8_t LoadPackedDisk() { return ImageLeadBytes[0] == 'C' ? LoadCopyQmDisk() : LoadTeleDiskDisk(); }
