// The directory walk: every directory listed depth first, subdirectories read through their
// cluster chains into buffers of their own. A chain that loops, or a subdirectory whose chain
// comes back to a directory that is being walked, ends the program as a bad FAT.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fatdir/dir_entry.h"

// A subdirectory read from the image: a zero-filled buffer of whole clusters.
struct SubdirectoryBuffer {
  std::uint8_t* Bytes = nullptr;
  std::uint32_t Size = 0;
  std::uint16_t Sectors = 0;
  std::vector<std::uint16_t> Clusters;  // its chain, marked as being walked until freed

  std::span<std::uint8_t> View() const { return {Bytes, Size}; }
};

// Lists the directory and, depth first, every subdirectory below it; a deleted subdirectory
// too when Options.UndeleteMode is 2, the image is complete (Image.Complete) and its first
// cluster is free in the FAT as loaded.
void WalkDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path);

// Reads a subdirectory through its chain in FatTable. Ends the program with message
// (5) for a bad chain or one that comes back to a directory being walked, (10) without memory.
// A chain that meets clusters already read for this image gives no buffer (Bytes nullptr):
// there is nothing new to walk.
SubdirectoryBuffer ReadSubdirectory(DirEntry entry);

// Forgets the clusters read for the previous image.
void ResetDirectoryWalk();

// Frees the buffer and ends the subdirectory's being walked.
void FreeSubdirectory(SubdirectoryBuffer& directory);
