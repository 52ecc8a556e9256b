// D88 disk images, which keep every sector behind a 16-byte record header of its own: telling
// such a file from the other forms by its disk header, the geometry from the records of the
// boot track, the track map from every track's records, and the table of the file offset of
// every sector, through which every read of the disk goes. Fills the sector table of
// image/sector_table and sets ImageHeader, ImageGeometry and ImageComplete.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Disk header fields.
inline constexpr std::size_t kD88MediaByte = 0x1B;  // 0x00 2D, 0x10 2DD, 0x20 2HD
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

// The media type (1 to 7) of a D88 disk from its media byte and the sector size and count of
// its boot track; `past2D` tells that the disk stores tracks beyond those of a 2D disk. 0 when
// no geometry fits.
std::uint8_t D88MediaType(std::uint8_t mediaByte, std::uint32_t sectorSize, std::uint32_t sectors, bool past2D);

// Walks the first disk of the open D88 file: the geometry from its boot track (ApplyMediaGeometry
// fills ImageGeometry), or from the boot sector's parameter block for the disks that only it
// describes (BootMediaType; a single-sided one from the even track entries), the track map,
// ImageComplete and the sector table. 0 accepted; 1 refused
// (no boot sector, or a geometry that none of the media types has) after RejectImage.
std::uint8_t LoadD88Disk();
