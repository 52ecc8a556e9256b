// The memory that a TeleDisk file of advanced compression is expanded into: one block for the
// run, kept in place from one image to the next, of which an image touches only what its
// stream needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The most that a TeleDisk stream, or a CopyQM disk, expands to: a 2.88 MB disk with every
// sector stored plainly behind its headers, with room to spare.
inline constexpr std::size_t kMostStreamBytes = 4u << 20;

// The block for a stream: kMostStreamBytes.
std::span<std::uint8_t> UnpackedStream();
