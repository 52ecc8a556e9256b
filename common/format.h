// Number columns formatted straight into a text, as the printf formats "%9lu", "%2u" and
// "%02u" would give them, without the format machinery (a listing prints several per line).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

// Appends `value` right-aligned in `width` columns, filled with `fill` on the left; a
// wider number takes the room it needs.
inline void AppendNumber(std::string& text, std::uint32_t value, unsigned width, char fill = ' ') {
  char digits[10];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // ten digits hold every 32-bit value
  const auto length = static_cast<unsigned>(end - digits);
  if (length < width) text.append(width - length, fill);
  text.append(digits, length);
}

// Appends the byte as two upper-case hexadecimal digits ("%02X").
inline void AppendHexByte(std::string& text, std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 15];
}
