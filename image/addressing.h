// Sector and cluster addressing in the image file, around absent tracks and the ninth slot
// of the padded 640 KB layout, and the exact reads that every load goes through.
#pragma once

#include <cstdint>
#include <span>

// File position of the first byte of cluster N.
std::uint32_t ClusterPosition(std::uint16_t cluster);

// Positions ImageHandle at cluster N; message (4) and exit 4 when the seek fails.
void SeekCluster(std::uint16_t cluster);

// True when every sector of cluster N lies on a track that the image file stores. A cluster
// on a left-out track has no data in the file: the bytes at its place belong to the next
// stored track.
bool ClusterIsStored(std::uint16_t cluster);

// SeekCluster for a cluster whose bytes are to be read: one on a track that the image does
// not store is a read failure (message (6), exit 6).
void SeekStoredCluster(std::uint16_t cluster);

// Reads exactly buffer.size() bytes at the current position; message (6) and exit 6 if not.
void ReadImage(std::span<std::uint8_t> buffer);

// The same read; 0 when complete, 1 when the image was refused (message (2)).
std::uint8_t ReadImageOrReject(std::span<std::uint8_t> buffer);
