// The boot area's buffers and the FAT: the boot sector, first FAT copy and root directory of
// the open image as image/boot_area loads them, unpacking the 12-bit FAT, and the cluster
// chain rules every walker follows. Owns BootSector, FatBuffer, RootDirBuffer, FatTable (the
// FAT as loaded, which nothing changes afterwards) and LastCluster.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <vector>

// FAT12 numbers at most 4084 clusters (2 to 4085); the table has room for every entry that
// unpacking in pairs writes, and is indexed by any 12-bit value below 4096 that passed the
// chain rules.
inline constexpr std::uint16_t kMostClusters = 4084;
inline constexpr std::size_t kFatEntries = 4096;

extern std::array<std::uint8_t, 1024> BootSector;
// The first FAT copy as far as the clusters need it: 12 bits for each of up to 4086 entries.
extern std::array<std::uint8_t, 6144> FatBuffer;
// The root directory: a parameter block may give it up to 65535 entries, which take 2 MB at
// most in whole sectors.
inline constexpr std::size_t kRootDirBytes = 2048 * 1024;
extern std::array<std::uint8_t, kRootDirBytes> RootDirBuffer;
extern std::array<std::uint16_t, kFatEntries> FatTable;
extern std::uint16_t LastCluster;

// Computes LastCluster and unpacks FatBuffer into FatTable.
void UnpackFat();

// True when cluster N is free in the FAT: a 0 entry within the data
// area. A cluster above LastCluster is never looked up and counts as in use.
inline bool IsFreeInLoadedFat(std::uint32_t cluster) { return cluster <= LastCluster && FatTable[cluster] == 0; }

// True when the FAT value ends a chain: an end, bad or reserved mark, or a free link.
constexpr bool EndsChain(std::uint16_t value) { return value >= 0xFF0 || value == 0; }

// The guard that every walk along a chain carries: each cluster is tested before its link
// is taken, and one that is no data cluster (0, 1 or above LastCluster), one that links to
// itself, or one the walk has passed already (a loop) ends the program with message (5)
// (ReportBadFat). So does a chain that starts at 0 or 1 (the ".." entry's 0, the root, is
// never walked as a chain), or links to 1; a link of 0 ends the chain.
struct ChainGuard {
  std::bitset<kFatEntries> Passed;
};
void GuardChainCluster(ChainGuard& guard, std::uint16_t cluster, std::span<const std::uint16_t> fat);

// The same test for a walk that goes on after a bad chain (the catalogue's): false where
// GuardChainCluster would end the program, true when the cluster is taken into the guard.
bool PassChainCluster(ChainGuard& guard, std::uint16_t cluster, std::span<const std::uint16_t> fat);

// Walks a chain through `fat` from its first cluster under a guard and returns its length in
// clusters; `clusters`, when given, receives them in chain order. A free link ends the chain
// as an end mark does.
std::uint16_t CountChain(std::uint16_t first, std::span<const std::uint16_t> fat,
                         std::vector<std::uint16_t>* clusters = nullptr);
