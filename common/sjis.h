// Shift-JIS and DOS name rules shared by every part that walks a name or a path. Every
// walker steps over a double-byte character whole, so its trail byte is never taken for a
// separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t kNoSeparator = std::string_view::npos;

// True for the Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsSjisLeadByte(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Position of the last path separator that is a character of its own: a backslash that is
// not the trail byte of a double-byte character, or a slash. kNoSeparator when there is none.
std::size_t FindLastSeparator(std::string_view path);

// True for bytes that may not stand in a DOS file name.
bool IsBadNameChar(std::uint8_t byte);

// True when the text is one plain DOS name that may be made in the current directory: not
// empty, not "." or "..", and no byte that DOS forbids in a name ("." allowed inside). A
// double-byte character is stepped over whole, so its trail byte 0x5C is no separator.
bool IsPlainDosName(std::string_view name);

// True when some byte is non-zero.
bool AnyNonZero(std::span<const std::uint8_t> bytes);

// Removes every blank at the end of the text.
void StripTrailingSpaces(std::string& text);
