// PC-98 emulator images that put a header before a raw disk: FDI, whose 32 first bytes state
// the header's size, the disk's size and its geometry, and DIP, a 256-byte header before a 2HD
// disk of 8 sectors of 1024 bytes, told by its size. (DCP and DCU files are the headered form
// itself: a media byte and a flag a track, then the stored tracks.)
#pragma once

#include <cstdint>
#include <span>

// What the first bytes of a file of `size` bytes say as an FDI header: none (no zero first
// field, or a sector size, sector count, side count or cylinder count that no floppy has);
// a disk of one of the media, its data right after the header, which fills the rest of the
// file; a disk that the file's size denies (its data size is not its geometry's, or the
// header and the data are not the file). A header whose geometry is no media's, the file
// bearing it out, is none of them either.
enum class FdiReading : std::uint8_t { None, Disk, Contradicted };

// Reads an FDI header; for a Disk sets `type` to its media type and `offset` to its header size.
FdiReading ReadFdiHeader(std::span<const std::uint8_t> lead, std::uint32_t size, std::uint8_t& type,
                         std::uint16_t& offset);

// True when a file of `size` bytes is a DIP file: its header and the disk.
bool IsDipSize(std::uint32_t size);
