#include "image/lzhuf.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint32_t kRing = 4096;
constexpr std::uint32_t kRingStart = kRing - 60;  // the first byte written goes here
constexpr std::uint32_t kLongestCopy = 60;
constexpr std::uint32_t kShortestCopy = 3;
constexpr std::uint32_t kSymbols = 256 + kLongestCopy - kShortestCopy + 1;  // literals, then copy lengths
constexpr std::uint32_t kNodes = 2 * kSymbols - 1;  // node positions; at or above: a leaf's symbol + kNodes
constexpr std::uint32_t kRoot = kNodes - 1;
constexpr std::uint32_t kMostCount = 0x8000;  // the root's count at which the counts are halved

// The tree: the count of each position (one more, a stop value, past the last), the children of
// each position (or its symbol + kNodes for a leaf), the parent of each position and, past
// kNodes, the leaf of each symbol.
std::array<std::uint32_t, kNodes + 1> Count;
std::array<std::uint32_t, kNodes> Son;
std::array<std::uint32_t, kNodes + kSymbols> Parent;
std::array<std::uint8_t, kRing> Ring;
std::uint32_t RingAt = kRingStart;

LzhInput Input = nullptr;
std::span<const std::uint8_t> Chunk;  // the input's bytes from ChunkAt on
std::uint32_t ChunkAt = 0;
std::uint32_t ByteAt = 0;  // the next input byte's position
std::uint32_t Bits = 0;    // bits of the last byte not yet taken, from bit 7 of BitsLeft down
std::uint32_t BitsLeft = 0;
bool InputEnded = false;

std::span<std::uint8_t> Output;
std::size_t Written = 0;

// True when the input holds a byte at ByteAt; fetches its next bytes when needed.
bool ByteThere() {
  if (ByteAt - ChunkAt < Chunk.size()) return true;
  if (InputEnded) return false;
  ChunkAt = ByteAt;
  Chunk = Input(ByteAt);
  InputEnded = Chunk.empty();
  return !InputEnded;
}

// The next input byte; 0 past the end.
std::uint32_t NextByte() { return ByteThere() ? Chunk[ByteAt++ - ChunkAt] : 0; }

std::uint32_t TakeBit() {
  if (BitsLeft == 0) {
    Bits = NextByte();
    BitsLeft = 8;
  }
  --BitsLeft;
  return (Bits >> BitsLeft) & 1;
}

std::uint32_t TakeBits(std::uint32_t n) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < n; ++i) value = (value << 1) | TakeBit();
  return value;
}

// Halves every leaf's count and builds the tree again from them.
void Rebuild() {
  std::uint32_t j = 0;
  for (std::uint32_t p = 0; p < kNodes; ++p) {
    if (Son[p] >= kNodes) {
      Count[j] = (Count[p] + 1) / 2;
      Son[j] = Son[p];
      ++j;
    }
  }
  for (std::uint32_t i = 0, p = kSymbols; p < kNodes; i += 2, ++p) {
    const std::uint32_t f = Count[i] + Count[i + 1];
    std::uint32_t k = p;
    while (f < Count[k - 1]) --k;
    std::copy_backward(Count.begin() + k, Count.begin() + p, Count.begin() + p + 1);
    std::copy_backward(Son.begin() + k, Son.begin() + p, Son.begin() + p + 1);
    Count[k] = f;
    Son[k] = i;
  }
  for (std::uint32_t p = 0; p < kNodes; ++p) {
    const std::uint32_t a = Son[p];
    Parent[a] = p;
    if (a < kNodes) Parent[a + 1] = p;
  }
}

// Counts one more of symbol `s`, moving its leaf and its ancestors up past positions of
// smaller counts.
void Update(std::uint32_t s) {
  if (Count[kRoot] == kMostCount) Rebuild();
  std::uint32_t p = Parent[s + kNodes];
  do {
    const std::uint32_t k = ++Count[p];
    if (k > Count[p + 1]) {
      std::uint32_t l = p + 1;
      while (k > Count[l + 1]) ++l;
      Count[p] = Count[l];
      Count[l] = k;
      const std::uint32_t a = Son[p];
      Parent[a] = l;
      if (a < kNodes) Parent[a + 1] = l;
      const std::uint32_t b = Son[l];
      Son[l] = a;
      Parent[b] = p;
      if (b < kNodes) Parent[b + 1] = p;
      Son[p] = b;
      p = l;
    }
    p = Parent[p];
  } while (p != 0);
}

std::uint32_t TakeSymbol() {
  std::uint32_t p = Son[kRoot];
  while (p < kNodes) p = Son[p + TakeBit()];
  const std::uint32_t s = p - kNodes;
  Update(s);
  return s;
}

// The distance of a copy: its upper six bits by a code of 3 to 8 bits, then six plain bits.
std::uint32_t TakeDistance() {
  std::uint32_t b = TakeBits(8);
  std::uint32_t high = 0;
  std::uint32_t length = 0;
  if (b < 0x20) {
    length = 3;
  } else if (b < 0x50) {
    high = (b - 0x10) >> 4;
    length = 4;
  } else if (b < 0x90) {
    high = (b - 0x30) >> 3;
    length = 5;
  } else if (b < 0xC0) {
    high = (b - 0x60) >> 2;
    length = 6;
  } else if (b < 0xF0) {
    high = (b - 0x90) >> 1;
    length = 7;
  } else {
    high = b - 0xC0;
    length = 8;
  }
  b = (b << (length - 2)) | TakeBits(length - 2);
  return high * 64 + (b & 0x3F);
}

bool Put(std::uint8_t byte) {
  if (Written == Output.size()) return false;
  Output[Written++] = byte;
  Ring[RingAt] = byte;
  RingAt = (RingAt + 1) % kRing;
  return true;
}

}  // namespace

void LzhStart(LzhInput input, std::span<std::uint8_t> output) {
  Input = input;
  Chunk = {};
  ChunkAt = ByteAt = 0;
  Bits = BitsLeft = 0;
  InputEnded = false;
  Output = output;
  Written = 0;
  Ring.fill(' ');
  RingAt = kRingStart;
  for (std::uint32_t s = 0; s < kSymbols; ++s) {
    Count[s] = 1;
    Son[s] = s + kNodes;
    Parent[s + kNodes] = s;
  }
  for (std::uint32_t i = 0, p = kSymbols; p < kNodes; i += 2, ++p) {
    Count[p] = Count[i] + Count[i + 1];
    Son[p] = i;
    Parent[i] = Parent[i + 1] = p;
  }
  Count[kNodes] = 0xFFFF;
  Parent[kRoot] = 0;
}

LzhResult LzhExpandTo(std::size_t want) {
  while (Written < want) {
    // A symbol that begins past the input is the padding of the last byte, or nothing.
    if (BitsLeft == 0 && !ByteThere()) return LzhResult::Ended;
    const std::uint32_t s = TakeSymbol();
    if (s < 256) {
      if (!Put(static_cast<std::uint8_t>(s))) return LzhResult::Overflowed;
      continue;
    }
    const std::uint32_t from = RingAt - TakeDistance() - 1;
    const std::uint32_t length = s - 256 + kShortestCopy;
    for (std::uint32_t k = 0; k < length; ++k) {
      if (!Put(Ring[(from + k) % kRing])) return LzhResult::Overflowed;
    }
  }
  return LzhResult::Done;
}

std::size_t LzhExpanded() { return Written; }
