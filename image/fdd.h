// FDD files (the Virtual98 emulator's disks, "VFD1.00"): a header with the signature, then a
// fixed table of 160 tracks x 26 sector entries (C, H, R, N, a fill byte, the deleted-data
// mark, two spare bytes, the data's file offset; 0xFFFFFFFF for a sector of the fill byte
// throughout, C 0xFF for no sector). The walk gathers the entries into the sector table's
// list; the data stays in the file.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// True when `lead`, a file's first bytes, begins with the signature ("VFD1.0" and a digit).
bool IsFddFile(std::span<const std::uint8_t> lead);

// Walks the open FDD file and places its entries (PlaceRecords). An entry whose data lies
// past the end of the file is a sector with no data. Refused (a file shorter
// than its table, a size code above 7, or no geometry fits) after RejectImage.
Load LoadFddDisk();
