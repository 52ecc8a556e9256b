/*
 * Takes CRC-32, MD5 and SHA-1 together over one stream of bytes, kept in file-level state.
 * BeginDigests resets that state, AddDigestBytes and AddDigestZeros feed it, and EndDigests
 * finishes the contexts, so another stream needs BeginDigests first. One stream can be open at a
 * time.
 */
#include "catalog/digests.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "console/messages.h"

namespace {

EVP_MD_CTX* Md5Context = nullptr;
EVP_MD_CTX* Sha1Context = nullptr;
const EVP_MD* Md5Method = nullptr;
const EVP_MD* Sha1Method = nullptr;
uLong Crc = 0;
bool ShaOnly = false;

void DigestInto(EVP_MD_CTX* context, std::string& text) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest;
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  text = HexText(std::span(digest).first(length));
}

}  // namespace

void BeginDigests(bool shaOnly) {
  // The contexts are made on the first call and kept; later calls only initialise them again.
  if (Md5Context == nullptr) {
    // The built-in implementations, fetched once; no configuration file is read.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    Md5Context = EVP_MD_CTX_new();
    Sha1Context = EVP_MD_CTX_new();
    Md5Method = EVP_md5();
    Sha1Method = EVP_sha1();
    if (Md5Context == nullptr || Sha1Context == nullptr || Md5Method == nullptr || Sha1Method == nullptr)
      ReportNoMemory();
  }
  ShaOnly = shaOnly;
  Crc = crc32(0, nullptr, 0);
  if (!ShaOnly) EVP_DigestInit_ex(Md5Context, Md5Method, nullptr);
  EVP_DigestInit_ex(Sha1Context, Sha1Method, nullptr);
}

void AddDigestBytes(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, for which crc32_z returns its initial value and would
  // drop the running CRC.
  if (bytes.empty()) return;
  if (!ShaOnly) {
    Crc = crc32_z(Crc, bytes.data(), bytes.size());
    EVP_DigestUpdate(Md5Context, bytes.data(), bytes.size());
  }
  EVP_DigestUpdate(Sha1Context, bytes.data(), bytes.size());
}

void AddDigestZeros(std::uint32_t count) {
  static const std::array<std::uint8_t, 4096> kZeros{};
  while (count > 0) {
    // A count of 10000 goes in as 4096, 4096 and 1808 bytes; a count of 0 adds nothing.
    const std::uint32_t piece = std::min<std::uint32_t>(count, kZeros.size());
    AddDigestBytes(std::span(kZeros).first(piece));
    count -= piece;
  }
}

DigestResult EndDigests() {
  DigestResult result;
  if (!ShaOnly) {
    // Most significant byte first, so the text reads as the number with its leading zeros:
    // 0x0000ABCD gives "0000abcd".
    const std::array<std::uint8_t, 4> crc = {static_cast<std::uint8_t>(Crc >> 24), static_cast<std::uint8_t>(Crc >> 16),
                                             static_cast<std::uint8_t>(Crc >> 8), static_cast<std::uint8_t>(Crc)};
    result.Crc32 = HexText(crc);
    DigestInto(Md5Context, result.Md5);
  }
  DigestInto(Sha1Context, result.Sha1);
  return result;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}
