// TeleDisk (TD0) and CopyQM (CQM) files, which compress their tracks: decoded through libdsk,
// opened with the driver that the file's first bytes name, every sector of every track copied
// into memory once and entered into the sector table's list, then closed. libdsk's messages
// never reach the console.
#pragma once

#include <cstdint>
#include <span>

// True when `lead`, a file's first bytes (three at least), begins as a TeleDisk file ("TD", or
// "td" for its advanced compression); as a CopyQM file ("CQ" and 0x14).
bool IsTeleDiskFile(std::span<const std::uint8_t> lead);
bool IsCopyQmFile(std::span<const std::uint8_t> lead);

// Decodes the open file and places its sectors (PlaceRecords). A sector that libdsk cannot
// read is a sector with no data, which marks its track. libdsk works in a child process on
// a copy of the file in memory: a crash or a hang in it refuses the file, and it never
// writes to the file. 0 accepted; 1 refused (a file larger than four disks, libdsk rejects
// it or fails on it, or no geometry fits) after RejectImage.
std::uint8_t LoadPackedDisk();
