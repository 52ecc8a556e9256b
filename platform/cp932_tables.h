// Private to the DOS layer: the CP932 <-> Unicode tables, made at build time by
// make_cp932_tables from the build machine's iconv and linked in as constant data, so that
// no character set module is loaded at run time. Every code point of CP932 is in the BMP.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t kCp932None = 0xFFFF;  // no mapping
inline constexpr std::uint16_t kCp932Lead = 0xFFFE;  // kCp932Single: the byte starts a pair
inline constexpr std::uint16_t kCp932Dropped = 0xFFFE;  // kUnicodeToCp932: the code point gives no bytes

// The code point of each single byte: a code point, kCp932Lead, or kCp932None.
extern const std::uint16_t kCp932Single[256];
// For a lead byte, 1 + its row in kCp932Pairs; 0 for every other byte.
extern const std::uint16_t kCp932LeadRow[256];
// The code point of each lead and trail pair, by row and trail byte; kCp932None when none.
extern const std::uint16_t kCp932Pairs[][256];

// The page of kUnicodeToCp932 that holds the 256 code points from page << 8, up to
// U+10FFFF; page 0 maps nothing.
extern const std::uint16_t kUnicodePage[0x1100];
// The CP932 form of a code point: a byte b as b, a pair as lead << 8 | trail, kCp932Dropped
// when iconv writes nothing for it (as for the tag characters), or kCp932None.
extern const std::uint16_t kUnicodeToCp932[][256];
