#include "image/unpack_buffer.h"

#include <array>

namespace {

// Pages of the block that no image has touched cost no memory.
std::array<std::uint8_t, kMostStreamBytes + kMostDecodedBytes> Block;

}  // namespace

std::span<std::uint8_t> UnpackedStream() { return std::span(Block).first(kMostStreamBytes); }

std::span<std::uint8_t> UnpackedSectors() { return std::span(Block).subspan(kMostStreamBytes); }
