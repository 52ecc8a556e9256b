// D88 disk images, which keep every sector behind a 16-byte record header of its own: telling
// such a file from the other forms by its disk header, and the walk of the first disk's
// tracks, which hands every record with its controller status to the placement
// (image/placement) together with the disk's media byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image/loaded.h"

// Disk header fields.
inline constexpr std::size_t kD88MediaByte = 0x1B;  // kD882D, kD882DD, kD882HD
inline constexpr std::size_t kD88DiskSize = 0x1C;   // bytes of this disk, header included
inline constexpr std::size_t kD88TrackTable = 0x20;  // the offset of each track from the disk's start
inline constexpr std::uint32_t kD88HeaderSize = 0x2B0;     // 164 track entries
inline constexpr std::uint32_t kD88OldHeaderSize = 0x2A0;  // 160 track entries, older files
inline constexpr std::size_t kD88TrackEntries = 164;

// Sector record header fields; the data follows the 16 bytes.
inline constexpr std::uint32_t kD88RecordHeader = 16;
inline constexpr std::size_t kD88RecordSector = 0x02;    // R, 1 to the sector count
inline constexpr std::size_t kD88RecordSizeCode = 0x03;  // N: 128 << N bytes
inline constexpr std::size_t kD88RecordCount = 0x04;     // records in this track
inline constexpr std::size_t kD88RecordStatus = 0x08;    // the controller's status
inline constexpr std::size_t kD88RecordDataSize = 0x0E;  // bytes of data after the header

// Controller statuses: the sector was read, with or without a deleted-data mark; its data
// came with a CRC error. Every other status (ID CRC error, no address mark, no data mark)
// means the sector's data was never read.
inline constexpr std::uint8_t kD88StatusGood = 0x00;
inline constexpr std::uint8_t kD88StatusDeletedData = 0x10;
inline constexpr std::uint8_t kD88StatusDataCrc = 0xB0;

// True when `lead`, the first bytes of a file of `fileSize` bytes (as many as it holds, up to
// 0x2B0), is the header of a D88 disk: its disk size is at least 0x2A0 and no larger than the
// file, its first non-zero track offset is 0x2A0 or 0x2B0, and every track offset lies inside
// the disk. The caller has ruled out the raw sizes.
bool IsD88File(std::span<const std::uint8_t> lead, std::uint32_t fileSize);

// Walks the first disk of the open D88 file and places its records (PlaceRecords with the
// media byte): the medium from its boot track, or from the boot sector's parameter block for
// the disks that only it describes, the track map, Image.Complete and the sector table.
// Refused (no boot sector, or a geometry that none of the media has) after
// RejectImage.
Load LoadD88Disk();
