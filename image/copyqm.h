// CopyQM files (CQM): a 133-byte header (signature "CQ" 0x14, a copy of the boot sector's
// parameter block, the sector size, sectors a track, heads and cylinders, the check of the
// data, a comment's length, bytes adding up to 0), the comment, then a run-length stream of
// the whole disk in cylinder, head, sector order: counts n of 16 bits, n > 0 followed by n
// bytes, n < 0 by one byte repeated -n times. The walk expands the stream a small chunk at a
// time, checks each chunk's bytes in one pass and enters its sectors in the sector table's
// list: a sector that one run of bytes holds whole as its place in the file, one of a single
// byte as that byte, any other as a sector gathered again from its runs when it is read.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

inline constexpr std::uint32_t kCopyQmHeaderSize = 133;
inline constexpr std::uint32_t kCopyQmSectorSize = 0x03;  // header fields
inline constexpr std::uint32_t kCopyQmSectors = 0x10;
inline constexpr std::uint32_t kCopyQmHeads = 0x12;
inline constexpr std::uint32_t kCopyQmStoredCylinders = 0x5A;
inline constexpr std::uint32_t kCopyQmCylinders = 0x5B;
inline constexpr std::uint32_t kCopyQmCrc = 0x5C;
inline constexpr std::uint32_t kCopyQmCommentLength = 0x6F;
inline constexpr std::uint32_t kCopyQmFirstSector = 0x71;  // the first sector's number, less one
inline constexpr std::uint8_t kCopyQmMostSectors = 63;
inline constexpr std::uint8_t kCopyQmMostCylinders = 90;

// CopyQM's check of the expanded data: CRC-32 of the reflected table of 0xEDB88320 from 0,
// without a final inversion, whose table index keeps only six bits.
std::uint32_t CopyQmCrc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Expands the open CopyQM file and places its sectors (PlaceRecords). A track that the stream
// ends before is not stored; one it ends within lacks the sectors it does not hold whole.
// Refused after RejectImage: a header shorter than 133 bytes, a wrong signature or
// sum, a sector size not a power of two from 128 to 8192, 0 or more than 63 sectors a track,
// heads other than 1 or 2, 0 or more than 90 cylinders or fewer than those stored, a comment
// past the end of the file, a count of 0 or cut short, bytes past the end of the file or past
// the disk that the header describes (or past 4 MiB), a check of the data that does not match,
// or no geometry fits.
Load LoadCopyQmDisk();
