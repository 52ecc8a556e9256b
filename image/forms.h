// The forms of an image file that has none of the raw sizes, told apart by their first bytes
// (never by the name): a D88 disk, an NFD, IMD, TeleDisk, CopyQM, HFE or FDD file (read
// through the sector table), a DIM, FDI or DIP file or a headered image (read as the headered
// form).
// Sets TableImage and DimImage, and loads a disk of the table's forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// 1 when the open image is a DIM file (a headered form with a header of its own).
extern std::uint8_t DimImage;

// Forgets the form of the last image.
void ResetImageForm();

// Tells the form from `lead`, the file's first bytes (as many as it holds, up to
// kLeadBytes), and its size (nullopt when unknown): sets TableImage, DimImage and
// ImageDataOffset. A file of no known signature is a headered image.
void ProbeFirstBytes(std::span<const std::uint8_t> lead, std::optional<std::uint32_t> size);

// For a file of `size` bytes whose first bytes are `lead`: when they are an FDI header, sets
// the media type and data offset it gives (no media type when the file's size denies it, so
// that the file is refused) and returns true; false when they are not one.
bool ProbeFdiHeader(std::span<const std::uint8_t> lead, std::uint32_t size);

// Loads a disk read through the sector table, by its form: its geometry, the track map,
// ImageComplete and the table. 0 accepted; 1 refused after RejectImage.
std::uint8_t LoadTableDisk();
