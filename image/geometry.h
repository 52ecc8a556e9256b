// The geometry of the open image: the medium that its facts name, taken from the media table,
// and the rules that choose a medium from what a disk of the record forms shows (its sectors,
// its tracks, its parameter block, a D88 media byte). Writes the medium, geometry and layout
// of the loaded image; calls nothing above it.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// Offsets of the parameter block's fields in the boot sector.
inline constexpr std::size_t kBpbSectorSize = 0x0B;
inline constexpr std::size_t kBpbSectorsPerCluster = 0x0D;
inline constexpr std::size_t kBpbReservedSectors = 0x0E;
inline constexpr std::size_t kBpbFatCopies = 0x10;
inline constexpr std::size_t kBpbRootEntries = 0x11;
inline constexpr std::size_t kBpbTotalSectors = 0x13;  // 0: the 32-bit count at 0x20
inline constexpr std::size_t kBpbFatSectors = 0x16;
inline constexpr std::size_t kBpbHeads = 0x1A;
inline constexpr std::size_t kBpbTotalSectors32 = 0x20;

// The bytes of a boot sector that BootMediaType reads: the parameter block up to its 32-bit
// sector count.
inline constexpr std::size_t kBootFieldBytes = 0x24;

// Validates the track map and the media type of the loaded image and takes the medium's
// geometry with its fixed layout. A headered image names one of its seven media; the other
// forms any row of the table. Refused after RejectImage.
Load ApplyMediaGeometry();

// Takes medium `type` (a row of the table) with its geometry and fixed layout.
void UseMediumGeometry(std::uint8_t type);

// Puts the padded 640 KB layout in place of a 2DD disk's fixed one: the 640 KB medium, 8
// sectors of every track kept in 9 slots, so that the file system spans 160 x 8 sectors and
// the image file's tracks are 9 slots apart.
void UsePadded640Layout();

// The media type of a layout of its own whose geometry has sectors of this size and count a
// track and holds `tracks` tracks (two cylinders past its own count included): of those that
// hold them all, the one of the fewest tracks; when none holds them all, the one of the most
// (its tracks are read, the others left). A D88 media byte (`d88Byte`, kNoD88Byte for none)
// admits only the media that disks of that byte are. 0 when no such medium has such tracks.
// The disks that only a parameter block describes are never picked by their tracks: BootMediaType.
std::uint8_t TableMediaType(std::uint32_t sectorSize, std::uint32_t sectors, std::uint32_t tracks,
                            std::uint8_t d88Byte = kNoD88Byte);

// The media type of a disk that only its parameter block describes, from the first
// kBootFieldBytes of its boot sector (fewer: none) and the size and count of its boot track's
// sectors: the row whose sectors the block's total counts exactly, a single-sided row only
// when the block gives one head and the file stores nothing on head 1 (`headOne` false), so
// that a 160 KB disk is told from a 320 KB one, both 8 x 512. A boot sector without a block
// (it begins with a jump, and its sector size field is not the sectors' size: DOS 1.x wrote
// none) on a file that stores nothing on head 1 is the single-sided row of those sectors,
// whose FAT's media byte has to bear it out. 0 when no such row fits: the disk is one of the
// media of a layout of their own, or of none. The layout is checked afterwards as for a raw
// disk of that size.
std::uint8_t BootMediaType(std::span<const std::uint8_t> boot, std::uint32_t sectorSize, std::uint32_t sectors,
                           bool headOne);
