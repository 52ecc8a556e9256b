// DIM files (PC-98 and X68000 disks): a 256-byte header holding the media and one flag a
// track, then the stored tracks whole, in track order, as in the headered form, whose reads
// they share. Fills the loaded image's medium and track map from the header.
#pragma once

#include <cstdint>
#include <span>

#include "image/loaded.h"

inline constexpr std::size_t kDimMedia = 0x00;
inline constexpr std::size_t kDimTrackFlags = 0x01;  // 170 flags: 1 stored, 0 not stored
inline constexpr std::size_t kDimFlagCount = 170;
inline constexpr std::size_t kDimSignature = 0xAB;  // "DIFC HEADER", then blanks or zeros

// True when `lead`, a file's first bytes, holds the DIM signature.
bool IsDimFile(std::span<const std::uint8_t> lead);

// The media type of a DIM media byte (0 2HD 8 x 1024, 2 2HC 15 x 512, 9 2HQ 18 x 512); 0 for
// any other.
std::uint8_t DimMediaType(std::uint8_t media);

// Fills the medium and track map from the open DIM file's header: the media type and the track map, where
// a track that the file is too short to hold whole counts as not stored.
// Refused (another media, a flag above 1) after RejectImage.
Load LoadDimHeader();
