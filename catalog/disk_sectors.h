// The decoded disk of the image being catalogued: every logical sector of its geometry in
// order, read once into memory (a disk's worth at most, whatever the image), with the state
// of each: good, missing (the image does not hold it; its bytes are zeros) or held with an
// error (its bytes as read). The directory walk and the file digests read the disk from here,
// never from the file again. Owns the disk buffer and the sector states.
#pragma once

#include <cstdint>
#include <span>

enum class SectorState : std::uint8_t { Good, Missing, Error };

// Reads the disk of the open image, loaded as far as its boot area (LoadBootArea).
void DecodeDisk();

// Logical sectors of the disk (the padded 640 KB layout's ninth slots not among them).
std::uint32_t DiskSectorCount();
std::uint32_t DiskSectorsIn(SectorState state);
SectorState DiskSectorState(std::uint32_t sector);

// The decoded disk's bytes, DiskSectorCount() sectors of Image.Geometry.SectorSize.
std::span<const std::uint8_t> DiskBytes();

// True when the image file is the decoded disk byte for byte (a raw image read whole), so
// that the disk's digest is the file's.
bool DiskIsTheFile();
