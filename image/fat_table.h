// The boot area and the FAT: loading the boot sector, first FAT copy and root directory of
// the open image (with the switch to the padded 640 KB layout, and to a layout that the boot
// sector's parameter block sets), unpacking the 12-bit FAT, and the cluster chain rules every
// walker follows. Owns BootSector, FatBuffer, RootDirBuffer, FatTable, SavedFatTable,
// LastCluster and ImageComplete; a disk of the sector table's forms is loaded by
// image/forms first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// FAT12 numbers at most 4084 clusters (2 to 4085); the table has room for every entry that
// unpacking in pairs writes, and is indexed by any 12-bit value below 4096 that passed the
// chain rules.
inline constexpr std::uint16_t kMostClusters = 4084;
inline constexpr std::size_t kFatEntries = 4096;

extern std::array<std::uint8_t, 1024> BootSector;
// The first FAT copy as far as the clusters need it: 12 bits for each of up to 4086 entries.
extern std::array<std::uint8_t, 6144> FatBuffer;
// The root directory: a parameter block may give it any size that fits on the largest disk.
extern std::array<std::uint8_t, 1474560> RootDirBuffer;
extern std::array<std::uint16_t, kFatEntries> FatTable;
extern std::array<std::uint16_t, kFatEntries> SavedFatTable;
extern std::uint16_t LastCluster;
extern std::uint8_t ImageComplete;

// 0 loaded; 1 refused (message (2) printed, image closed, ExitStatus 2).
std::uint8_t LoadBootArea();

// Computes LastCluster, unpacks FatBuffer into FatTable and copies it to SavedFatTable.
void UnpackFat();

// True when the FAT value ends a chain: an end, bad or reserved mark, or a free link.
constexpr bool EndsChain(std::uint16_t value) { return value >= 0xFF0 || value == 0; }

// Message (5) with the image path; exit 5.
[[noreturn]] void ReportBadFat();

// Tests cluster N before its link is taken: above LastCluster, or linking to itself, is a
// bad FAT and ends the program.
void CheckChainCluster(std::uint16_t cluster, std::span<const std::uint16_t> fat);

// Walks a chain through `fat` from its first cluster and returns its length in clusters;
// a cluster above LastCluster, one that links to itself, or a chain that comes back to a
// cluster it has already passed (a loop) ends the program with message (5).
std::uint16_t CountChain(std::uint16_t first, std::span<const std::uint16_t> fat);
