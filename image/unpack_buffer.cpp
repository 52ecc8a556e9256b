#include "image/unpack_buffer.h"

#include <array>

namespace {

// Pages of the block that no image has touched cost no memory.
std::array<std::uint8_t, kMostStreamBytes> Block;

}  // namespace

std::span<std::uint8_t> UnpackedStream() { return Block; }
