// The bits of a DOS attribute byte, as a directory entry stores them and as the DOS services
// take and give them. Owns nothing; the image's entries and the host's files both use these.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t AttrReadOnly = 0x01;
inline constexpr std::uint8_t AttrHidden = 0x02;
inline constexpr std::uint8_t AttrSystem = 0x04;
inline constexpr std::uint8_t AttrVolumeLabel = 0x08;
inline constexpr std::uint8_t AttrDirectory = 0x10;
inline constexpr std::uint8_t AttrArchive = 0x20;
