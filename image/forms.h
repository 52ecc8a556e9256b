// The forms of an image file that has none of the raw sizes, or whose first bytes hold one of
// them (HoldsFormHeader), told apart by their first bytes (never by the name): a D88 disk, an NFD, IMD, TeleDisk or CopyQM file (read through the
// sector table), a DIM file or a headered image (read as the headered form). Sets TableImage
// and DimImage, and loads a disk of the table's forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// 1 when the open image is a DIM file (a headered form with a header of its own).
extern std::uint8_t DimImage;

// Forgets the form of the last image.
void ResetImageForm();

// True when `lead`, the first bytes of a file of `size` bytes, holds one of these forms'
// signatures with a header that bears it out (a D88 header's structure, an NFD signature, the
// first line of an IMD file, the header check of a TeleDisk or CopyQM file, a DIM media byte):
// such a file is that form whatever its size, even one of the raw sizes.
bool HoldsFormHeader(std::span<const std::uint8_t> lead, std::uint32_t size);

// Tells the form from `lead`, the file's first bytes (as many as it holds, up to
// kLeadBytes), and its size (nullopt when unknown): sets TableImage, DimImage and
// ImageDataOffset. A file of no known signature is a headered image.
void ProbeFirstBytes(std::span<const std::uint8_t> lead, std::optional<std::uint32_t> size);

// Loads a disk read through the sector table, by its form: its geometry, the track map,
// ImageComplete and the table. 0 accepted; 1 refused after RejectImage.
std::uint8_t LoadTableDisk();
