/*
 * Tests a file's first bytes for the two packed forms and dispatches on Image.Form, which must be
 * set beforehand: any but CopyQm goes to LoadTeleDiskDisk.
 */
#include "image/packed.h"

#include "image/copyqm.h"
#include "image/loaded.h"
#include "image/teledisk.h"

bool IsTeleDiskFile(std::span<const std::uint8_t> lead) {
  return lead.size() >= 3 && ((lead[0] == 'T' && lead[1] == 'D') || (lead[0] == 't' && lead[1] == 'd'));
}

bool IsCopyQmFile(std::span<const std::uint8_t> lead) {
  return lead.size() >= 3 && lead[0] == 'C' && lead[1] == 'Q' && lead[2] == 0x14;
}

Load LoadPackedDisk() { return Image.Form == ImageForm::CopyQm ? LoadCopyQmDisk() : LoadTeleDiskDisk(); }
