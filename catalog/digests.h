// The three digests of the catalogue, CRC-32 (zlib), MD5 and SHA-1 (OpenSSL's libcrypto,
// whose assembly uses the processor's SHA instructions where it has them), taken together
// over one stream of bytes. One set of contexts serves every stream of the run in turn.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct DigestResult {
  std::string Crc32;  // 8 lowercase hexadecimal digits
  std::string Md5;    // 32
  std::string Sha1;   // 40
};

// Starts a stream of all three digests; `shaOnly` takes SHA-1 alone.
void BeginDigests(bool shaOnly = false);
void AddDigestBytes(std::span<const std::uint8_t> bytes);
// Adds `count` zero bytes.
void AddDigestZeros(std::uint32_t count);
// The digests of the stream begun last (a digest not taken is empty).
DigestResult EndDigests();

// Lowercase hexadecimal digits of the bytes.
std::string HexText(std::span<const std::uint8_t> bytes);
