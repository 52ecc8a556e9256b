// Sector and cluster addressing in the image file, around absent tracks and the ninth slot
// of the padded 640 KB layout, and the exact reads that every load goes through.
#pragma once

#include <cstdint>
#include <span>

// File position of the first byte of cluster N.
std::uint32_t ClusterPosition(std::uint16_t cluster);

// Positions ImageHandle at cluster N; message (4) and exit 4 when the seek fails.
void SeekCluster(std::uint16_t cluster);

// Reads exactly buffer.size() bytes at the current position; message (6) and exit 6 if not.
void ReadImage(std::span<std::uint8_t> buffer);

// The same read; 0 when complete, 1 when the image was refused (message (2)).
std::uint8_t ReadImageOrReject(std::span<std::uint8_t> buffer);
