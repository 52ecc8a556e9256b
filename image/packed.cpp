#include "image/packed.h"

#include "image/copyqm.h"
#include "image/geometry.h"
#include "image/teledisk.h"

bool IsPackedFile(std::span<const std::uint8_t> lead) {
  if (lead.size() < 3) return false;
  const bool teledisk = (lead[0] == 'T' && lead[1] == 'D') || (lead[0] == 't' && lead[1] == 'd');
  const bool copyqm = lead[0] == 'C' && lead[1] == 'Q' && lead[2] == 0x14;
  return teledisk || copyqm;
}

std::uint8_t LoadPackedDisk() { return ImageLeadBytes[0] == 'C' ? LoadCopyQmDisk() : LoadTeleDiskDisk(); }
