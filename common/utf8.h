// Reading UTF-8, one character at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The code point of the UTF-8 sequence at `i`, as strictly as the C library reads UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF); nullopt when the bytes there are no
// character. `length` is the sequence's length as its first byte announces it (1 for a byte
// that starts none), whether or not the rest of it follows.
std::optional<std::uint32_t> DecodeUtf8(std::string_view text, std::size_t i, std::size_t& length);
