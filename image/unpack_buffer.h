// The memory that TeleDisk and CopyQM files are expanded into: one block for the run, kept
// in place from one image to the next, of which an image touches only what its disk needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/media.h"

// The most that a compressed stream or a CopyQM disk expands to: a 2.88 MB disk with every
// sector stored plainly behind its headers, with room to spare.
inline constexpr std::size_t kMostStreamBytes = 4u << 20;

// The most bytes of sectors that a TeleDisk file's run-length blocks decode to: every sector
// of the largest disk, and a few tracks past it.
inline constexpr std::size_t kMostDecodedBytes = MostDiskBytes() + 4 * 36 * 512;

// The block for a stream (or a CopyQM disk): kMostStreamBytes.
std::span<std::uint8_t> UnpackedStream();

// The block for decoded sectors: kMostDecodedBytes, read through kDecodedEntry entries.
std::span<std::uint8_t> UnpackedSectors();
