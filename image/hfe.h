// HFE files (the HxC floppy emulator's form, revisions 1 "HXCPICFE" and 3 "HXCHFEV3"): a
// 512-byte header, a list of the cylinders' tracks, and for each cylinder the cells of its
// two sides in turn, 256 bytes of each in every 512-byte block, the first cell of a byte in
// its bit 0. Revision 3 sets opcodes among the cells. Each side is decoded as an IBM MFM
// track (image/mfm) into sector records, which the sector table places.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// True when `lead`, a file's first bytes, begins with either revision's signature.
bool IsHfeFile(std::span<const std::uint8_t> lead);

// Decodes every track of the open file and places its sectors (PlaceRecords). A sector whose
// ID or data CRC fails is read with an error (its data used as read), an ID without data is a
// sector with no data. Refused after RejectImage: a header of another revision
// or encoding, no cylinders or more than 90, sides not 1 or 2, a bit rate of 0 or over 1000
// kbit/s, a track list or a track outside the file, a track of no length, of an odd one, or
// of a side longer than 1.2 turns of the disk; or no geometry fits.
Load LoadHfeDisk();
