// NFD files (PC-98 emulator disks), both revisions: a header with the signature, the header's
// size (where the data part begins) and the head count, then a table of sector records: in
// revision 0 a fixed table of 163 tracks x 26 records, in revision 1 the file offset of every
// track's record list. The data part holds the data of every record in order. The walk
// gathers the records into the sector table's list; nothing of the data is read.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

inline constexpr std::size_t kNfdSignatureSize = 16;  // "T98FDDIMAGE.R0" or ".R1", two zeros
inline constexpr std::size_t kNfdRevision = 13;       // '0' or '1'
inline constexpr std::size_t kNfdHeaderSize = 0x110;  // where the data part starts
inline constexpr std::size_t kNfdHeads = 0x115;       // 1 or 2
inline constexpr std::uint32_t kNfdTable = 0x120;
inline constexpr std::uint32_t kNfdRecord = 16;

// Revision 0: the fixed table.
inline constexpr std::uint32_t kNfd0Tracks = 163;
inline constexpr std::uint32_t kNfd0Records = 26;  // a track
// Revision 1: the track positions, four reserved bytes and twelve more, then the tracks.
inline constexpr std::uint32_t kNfd1Tracks = 164;
inline constexpr std::uint32_t kNfd1TablesEnd = kNfdTable + 4 * kNfd1Tracks + 16;

// Sector record fields.
inline constexpr std::size_t kNfdC = 0x00;  // 0xFF in revision 0: no sector
inline constexpr std::size_t kNfdR = 0x02;
inline constexpr std::size_t kNfdN = 0x03;       // 128 << N bytes
inline constexpr std::size_t kNfdStatus = 0x06;  // the controller's status: 0 read well
// Special-read record fields (revision 1): its data is (repeats + 1) x length bytes.
inline constexpr std::size_t kNfdRepeats = 0x09;
inline constexpr std::size_t kNfdLength = 0x0A;

// True when `lead`, a file's first bytes, begins with the signature of either revision.
bool IsNfdFile(std::span<const std::uint8_t> lead);

// Walks the open NFD file and places its records (PlaceRecords). Refused (an
// impossible header: a head count other than 1 or 2, a data part outside the file or inside
// the tables, a track's records outside the file, running into the data part or into another
// track's, a size code above 7; or no geometry fits) after RejectImage.
Load LoadNfdDisk();
