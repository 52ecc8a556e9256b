// The expander of TeleDisk's advanced compression: LZSS over a 4096-byte ring (copies of 3 to
// 60 bytes) whose symbols are coded by an adaptive Huffman tree of 314 symbols, the upper six
// bits of a copy's distance by a fixed code. The stream has no length and no end symbol: it is
// expanded as far as its reader asks, and the bits past the input read as zeros. One stream at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Where the expander's input comes from: the bytes of the input from `position` on (at least
// one when there are any; empty past its end). The span lasts until the next call.
using LzhInput = std::span<const std::uint8_t> (*)(std::uint32_t position);

// Starts a stream read through `input`, expanding into `output`, which bounds it.
void LzhStart(LzhInput input, std::span<std::uint8_t> output);

// What LzhExpandTo found.
enum class LzhResult : std::uint8_t {
  Done,       // the output holds the bytes asked for
  Ended,      // the input ended first: the output holds all there is
  Overflowed  // the stream expands past the output's end
};

// Expands until the output holds at least `want` bytes (a copy may take it a little past) or
// the stream ends. `Expanded` tells how many bytes the output holds.
LzhResult LzhExpandTo(std::size_t want);
std::size_t LzhExpanded();
