// The opening of an image: the probe that tells its form once, from the file's size (the raw
// sizes, and a leading header before one) and else from its first bytes (never by the name):
// a D88 disk, an NFD, IMD, TeleDisk, CopyQM, HFE or FDD file (read through the sector table),
// a DIM, FDI or DIP file or a headered image. Then the loader of that form: the header of a
// headered or DIM image, the walk of a record form that hands its sectors to the placement.
// Above the forms' own files, which it calls by the form.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

// True when `lead`, the first bytes of a file of `size` bytes, holds one of the forms'
// signatures with a header that bears it out (a D88 header's structure, an NFD signature, the
// first line of an IMD file, the header check of a TeleDisk or CopyQM file, an HFE or FDD
// signature, a DIM media byte): such a file is that form whatever its size, even one of the
// raw sizes.
bool HoldsFormHeader(std::span<const std::uint8_t> lead, std::uint32_t size);

// Tells the form of the open image: its size, a medium for a raw size, and the file's first
// bytes: a file of a raw size is of another form when its first bytes hold that form's
// signature and header (HoldsFormHeader), and a raw disk behind a 4096-byte header is an FDI
// file when its header is one; a file of no raw size and no known signature is a headered
// image (or a DIP file, by its size). Runs after the reset of the image's state (ResetImage).
void ProbeImage();

// Loads what the form holds beside the disk's sectors: a headered or DIM image's header (the
// medium and the track map), a record form's geometry, track map and sector table. Nothing for
// the raw forms. Refused after RejectImage.
Load LoadImageForm();
