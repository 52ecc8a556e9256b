#include "common/sjis.h"

std::size_t FindLastSeparator(std::string_view path) {
  std::size_t last = kNoSeparator;
  for (std::size_t i = 0; i < path.size(); i += SjisCharLength(path, i)) {
    // The second byte of a character may be 0x5C; it belongs to the character. A slash is
    // never a second byte.
    if (SjisCharLength(path, i) == 2) continue;
    if (IsPathSeparator(path[i])) last = i;
  }
  return last;
}

bool IsBadNameChar(std::uint8_t byte) {
  if (byte < 0x21) return true;
  switch (byte) {
    case 0x22: case 0x2A: case 0x2B: case 0x2C: case 0x2E: case 0x2F:
    case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
    case 0x5B: case 0x5C: case 0x5D: case 0x7C:
      return true;
    default:
      return false;
  }
}

bool IsPlainDosName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); i += SjisCharLength(name, i)) {
    if (SjisCharLength(name, i) == 2) continue;  // a second byte 0x5C is no separator
    const auto byte = static_cast<std::uint8_t>(name[i]);
    if (byte != '.' && IsBadNameChar(byte)) return false;
  }
  return true;
}

std::string FoldDosName(std::string_view name) {
  std::string result(name);
  for (std::size_t i = 0; i < result.size();) {
    const std::size_t length = SjisCharLength(result, i);
    // The second byte of a double-byte character is part of it and never folds.
    if (length == 1) result[i] = static_cast<char>(FoldAsciiLetter(static_cast<std::uint8_t>(result[i])));
    i += length;
  }
  return result;
}

bool SameDosName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldDosName(a) == FoldDosName(b);
}
