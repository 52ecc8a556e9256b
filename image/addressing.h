// Sector and cluster addressing in the image file, around absent tracks, the ninth slot of
// the padded 640 KB layout and the sectors of a disk read through the sector table (D88, NFD,
// IMD, TeleDisk, CopyQM), and the exact reads that every load goes through. Keeps no data of
// its own; reads through ImageHandle, and through image/sector_table for those forms.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// File position of the first byte of cluster N (for a disk read through the sector table:
// its first sector's table entry, 0 when that sector is not stored).
std::uint32_t ClusterPosition(std::uint16_t cluster);

// The raw and headered forms: whether the file stores track `track` (by the map's flags), and
// the file position of slot `slot` of the file's layout (tracks of Image.Geometry's
// SectorsPerTrack slots, the padded layout's ninth slots among them), counting only the
// stored tracks before it.
bool TrackIsStored(std::size_t track);
std::uint32_t SlotPosition(std::uint32_t slot);

// True when the first `count` logical sectors lie where the boot area's reads take them (see
// ReadSectors): on the raw and headered forms, every track from the first to the one holding
// the last of them is stored; a disk read through the sector table checks its own.
bool FirstSectorsAreStored(std::uint32_t count);

// True when every sector of cluster N lies on a track that the image file stores (for a disk
// read through the sector table: is in it). A cluster on a left-out track has no data in the file: the
// bytes at its place belong to the next stored track.
bool ClusterIsStored(std::uint16_t cluster);

// The clusters of a chain from `first` on, following its links through `fat`, that are read
// in one piece: each links to the next number, which is stored and lies right after it in the
// file (never across a left-out track or a ninth slot of the padded layout). At least 1 (the
// first cluster itself), at most `most`. Reads the FAT and the track map only: the chain's
// guard is the caller's.
std::uint16_t ClusterRunLength(std::uint16_t first, std::span<const std::uint16_t> fat, std::uint16_t most);

// Reads `count` consecutive clusters from `first` on into the buffer (count x ClusterSize
// bytes), whatever lies between them in the file: left-out tracks, ninth slots, the record
// headers of a D88 disk, the places of the table, with positioned reads. A cluster that is not stored, or a short
// read, is message (6) and exit 6.
void ReadClusterRun(std::uint16_t first, std::uint16_t count, std::span<std::uint8_t> buffer);

// Reads whole sectors of the boot area from logical sector `first` on, as every part of it is
// read: in the raw and headered forms straight from the boot sector's place on (absent tracks
// are not skipped: the boot area lies in the first stored tracks), through the sector table
// for the forms read through it. True when complete.
bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer);

// The same read; Loaded when complete, else Refused after RejectImage (message (2)).
Load ReadSectorsOrReject(std::uint32_t first, std::span<std::uint8_t> buffer);
