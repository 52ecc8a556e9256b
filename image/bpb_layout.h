// Layouts that the boot sector's parameter block sets. Each media type has a fixed layout,
// which every disk that DOS formatted has (PC-98 disks whose boot sector holds no usable
// block among them); a file system laid out otherwise (another cluster or root size, another
// FAT size) is known by a plausible parameter block whose FAT copies begin where it says.
// Disks that have no layout of their own (MediumRow::BlockOnly) are read only by their
// parameter block. Reads BootSector; may re-read FatBuffer and RootDirBuffer and set the
// loaded image's geometry and layout.
#pragma once

#include <cstdint>
#include <span>

#include "image/geometry.h"

struct BootLayoutRecord {
  std::uint8_t SectorsPerCluster;
  std::uint16_t ReservedSectors;
  std::uint8_t FatCopies;
  std::uint16_t FatSectors;
  std::uint16_t RootDirSectors;
  std::uint16_t TotalSectors;
};

// True when the parameter block in `boot` is plausible for the media of `geometry`, with its
// layout in `layout`: its sector size is the media's; its sectors per cluster a power of two
// with clusters of at most 32 KB; at least one reserved sector; one or two FAT copies; a root
// directory; its total sectors within the media's; and 1 to 4084 clusters after the system
// area, all of which its FAT has entries for.
bool ParseBootLayout(std::span<const std::uint8_t> boot, const GeometryRecord& geometry, BootLayoutRecord& layout);

// True when the layout is the media type's fixed one (its total sectors aside).
bool IsFixedLayout(const BootLayoutRecord& layout, const GeometryRecord& geometry);

// Run once the fixed layout's boot area is loaded. When the parameter block is plausible,
// describes another layout, and each of its FAT copies begins as a FAT does (a media byte
// 0xF0 to 0xFF, then 0xFF 0xFF), its layout replaces the fixed one and the FAT and root
// directory are read again from where it puts them; otherwise nothing changes. A block in
// sectors of another size than the media's is taken only on a disk stored whole and in order
// (no sector table, no absent track) whose data it describes to the byte: the disk is then
// read in the block's sectors. Refused after a short read of them (message (2)).
Load ApplyBootSectorLayout();

// For a media whose layout only the parameter block sets: reads the boot sector, and takes
// the block's layout when it is plausible, describes exactly the media's disk (its total
// sectors are the media's, in its own sector size where the disk may have another one, as
// above), and each of its FAT copies begins as a FAT does; then reads the FAT and root
// directory from where it puts them. A single-sided disk whose boot sector holds no block (its
// sector size field is neither the media's nor another that the disk bears out: DOS 1.x wrote
// none) takes DOS's layout for the media when the first FAT's media byte names it (0xFE
// 160 KB, 0xFC 180 KB) and the FAT copies bear it out. Refused after RejectImage (message (2)).
Load LoadBootSectorLayout();
