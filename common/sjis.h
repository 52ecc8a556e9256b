// Shift-JIS and DOS name rules shared by every part that walks a name or a path. Every
// walker steps over a double-byte character whole, so its trail byte is never taken for a
// separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kNoSeparator = std::string_view::npos;

// True for the Shift-JIS lead bytes 0x81-0x9F and 0xE0-0xFC.
constexpr bool IsSjisLeadByte(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True for the bytes that can stand second in a double-byte character: 0x40-0x7E and
// 0x80-0xFC. A lead byte followed by any other byte (a slash, a control) is a byte of its own.
constexpr bool IsSjisSecondByte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

// The length of the character at `i`: 2 for a lead byte with a second byte after it, else 1.
constexpr std::size_t SjisCharLength(std::string_view text, std::size_t i) {
  return IsSjisLeadByte(static_cast<std::uint8_t>(text[i])) && i + 1 < text.size() &&
                 IsSjisSecondByte(static_cast<std::uint8_t>(text[i + 1]))
             ? 2
             : 1;
}

// The ASCII letters a-z as A-Z; every other byte, a Shift-JIS byte among them, unchanged.
// Keys, option letters and the single-byte characters of DOS names are folded with it.
constexpr std::uint8_t FoldAsciiLetter(std::uint8_t byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 'a' + 'A') : byte;
}

// True for a path separator, a backslash or a slash, in a byte that is a character of its
// own (the caller steps over double-byte characters, whose second byte may be 0x5C).
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The drive a path's "X:" prefix names, as DOS reads one: a byte of its own and a colon.
// 0 for A: to 25 for Z:, a letter of either case; kNoSuchDrive for a prefix of any other
// byte ("1:", "[:"), which names no drive there is; -1 when the path has no prefix. (A colon
// is never the second byte of a double-byte character.)
inline constexpr int kNoSuchDrive = 26;
constexpr int PathDrive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return -1;
  const std::uint8_t letter = FoldAsciiLetter(static_cast<std::uint8_t>(path[0]));
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : kNoSuchDrive;
}

// True when the path is a drive prefix alone, "X:", which stands for that drive's current
// directory.
constexpr bool IsDriveAlone(std::string_view path) { return path.size() == 2 && PathDrive(path) >= 0; }

// Position of the last path separator that is a character of its own: a backslash that is
// not the trail byte of a double-byte character, or a slash. kNoSeparator when there is none.
std::size_t FindLastSeparator(std::string_view path);

// True for bytes that may not stand in a DOS file name.
bool IsBadNameChar(std::uint8_t byte);

// True when the text is one plain DOS name that may be made in the current directory: not
// empty, not "." or "..", and no byte that DOS forbids in a name ("." allowed inside). A
// double-byte character is stepped over whole, so its trail byte 0x5C is no separator.
bool IsPlainDosName(std::string_view name);

// A DOS name as names match and compare: single-byte letters a-z folded to upper case; a
// double-byte character stays as it is, so that its second byte (which may look like a
// letter) never folds: "ア" (83 41) and "ャ" (83 61) are different names.
std::string FoldDosName(std::string_view name);

// True when two DOS names are the same name, compared as FoldDosName folds them.
bool SameDosName(std::string_view a, std::string_view b);
