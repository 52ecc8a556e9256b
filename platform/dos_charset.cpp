// Character sets of the DOS layer: texts inside the program are CP932, and in a UTF-8
// locale host names, words, keys and standard output are converted at this edge through
// the tables built in (cp932_tables.h), which hold the C library's own mapping. Owns the
// locale flag.

#include <algorithm>
#include <cstring>

#include "common/sjis.h"
#include "common/utf8.h"
#include "platform/cp932_tables.h"
#include "platform/dos.h"
#include "platform/dos_host.h"

bool LocaleIsUtf8 = false;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool IsAscii(std::string_view text) { return AsciiPrefixLength(text) == text.size(); }

void AppendCodePoint(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the CP932 character at `i` and its length in bytes; kCp932None for a
// byte or pair with no code point, kCp932Lead for a lead byte that ends the text.
std::uint16_t CodePointAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = static_cast<std::uint8_t>(text[i]);
  length = 1;
  const std::uint16_t single = kCp932Single[byte];
  if (single != kCp932Lead) return single;
  if (i + 1 == text.size()) return kCp932Lead;
  const std::uint16_t cp = kCp932Pairs[kCp932LeadRow[byte] - 1][static_cast<std::uint8_t>(text[i + 1])];
  if (cp != kCp932None) length = 2;
  return cp;
}

// A host byte that no CP932 character stands for (a byte of a character CP932 has not, or of
// no character at all) is carried inside the program as a pair of row 0x85, where CP932 has
// no character: the lead byte 0x85, then one second byte for each byte from 0x80 to 0xFF, in
// order, leaving out 0x5C and 0x7F so that no pair ends as a backslash or DEL does. The pair
// turns back into its byte wherever the text names a host file, so a host name goes through
// the program byte for byte.
constexpr std::uint8_t kCarriedLead = 0x85;

void AppendCarried(std::uint8_t byte, std::string& out) {
  unsigned trail = 0x40u + (byte - 0x80u);
  if (trail >= 0x5C) ++trail;
  if (trail >= 0x7F) ++trail;
  out += static_cast<char>(kCarriedLead);
  out += static_cast<char>(trail);
}

// The host byte that the pair at `i` carries; nullopt when no such pair stands there.
std::optional<std::uint8_t> CarriedByteAt(std::string_view text, std::size_t i) {
  if (text.size() - i < 2 || static_cast<std::uint8_t>(text[i]) != kCarriedLead) return std::nullopt;
  const auto trail = static_cast<std::uint8_t>(text[i + 1]);
  if (trail < 0x40 || trail == 0x5C || trail == 0x7F) return std::nullopt;
  const unsigned index = trail - 0x40u - (trail > 0x5C ? 1u : 0u) - (trail > 0x7F ? 1u : 0u);
  if (index >= 0x80) return std::nullopt;
  return static_cast<std::uint8_t>(0x80 + index);
}

// The host bytes of the run of carried pairs from `i` on; `i` moves past the run.
std::string CarriedRunAt(std::string_view text, std::size_t& i) {
  std::string bytes;
  while (i < text.size()) {
    const std::optional<std::uint8_t> byte = CarriedByteAt(text, i);
    if (!byte) break;
    bytes += static_cast<char>(*byte);
    i += 2;
  }
  return bytes;
}

// True when `tail` is the start of a UTF-8 character of `length` bytes, cut short.
bool StartsCharacter(std::string_view tail, std::size_t length) {
  if (tail.size() >= length) return false;
  return std::all_of(tail.begin() + 1, tail.end(), [](char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; });
}

// Appends the host bytes of a carried run for display: each UTF-8 character of them as it is
// (which is what the host shows for the name); bytes of no UTF-8 character as the CP932
// character they make, as a name written in Shift-JIS on the host is meant; anything else, and
// each C1 control, as U+FFFD. With `holdTail` a UTF-8 character that the run ends within is
// left out; returns how many of the bytes were shown.
std::size_t AppendCarriedRun(std::string_view bytes, bool holdTail, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length;
    const std::optional<std::uint32_t> cp = DecodeUtf8(bytes, i, length);
    if (!cp && holdTail && StartsCharacter(bytes.substr(i), length)) return i;
    if (cp && *cp >= 0xA0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    const std::uint16_t sjis = cp ? kCp932None : CodePointAt(bytes, i, length);
    if (sjis == kCp932None || sjis == kCp932Lead || sjis < 0xA0) {
      out += kReplacement;
      length = 1;
    } else {
      AppendCodePoint(sjis, out);
    }
    i += length;
  }
  return i;
}

}  // namespace

std::size_t AsciiPrefixLength(std::string_view text) {
  // Eight bytes at a time: a listing is mostly ASCII, and every byte of it is looked at.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < text.size() && static_cast<std::uint8_t>(text[i]) < 0x80) ++i;
  return i;
}

std::size_t AppendCp932AsUtf8(std::string_view text, bool holdLastLead, std::string& out) {
  out.reserve(out.size() + text.size() * 3 / 2 + kReplacement.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, the bulk of any listing, are copied as they are.
    const std::size_t plain = i + AsciiPrefixLength(text.substr(i));
    out.append(text.substr(i, plain - i));
    i = plain;
    if (i == text.size()) break;
    if (CarriedByteAt(text, i)) {
      std::size_t end = i;
      const std::string run = CarriedRunAt(text, end);
      const std::size_t shown = AppendCarriedRun(run, holdLastLead && end == text.size(), out);
      if (shown < run.size()) return i + 2 * shown;  // the rest of its character may come next
      i = end;
      continue;
    }
    std::size_t length;
    const std::uint16_t cp = CodePointAt(text, i, length);
    if (cp == kCp932Lead && holdLastLead) return i;  // its trail byte may come with the next text
    if (cp == kCp932None || cp == kCp932Lead) {
      // A pair with no code point is replaced whole when its second byte could stand second
      // in a pair, so that the text after it keeps its character boundaries.
      length = SjisCharLength(text, i);
      out += kReplacement;
    } else {
      AppendCodePoint(cp, out);
    }
    i += length;
  }
  return text.size();
}

namespace {

// The CP932 text in UTF-8, or nullopt when a byte of it is no character; with `carried` a
// carried pair gives back the host byte it carries.
std::optional<std::string> Cp932TextToUtf8(std::string_view dos, bool carried) {
  std::string out;
  out.reserve(dos.size() * 3 / 2);
  for (std::size_t i = 0; i < dos.size();) {
    if (const std::optional<std::uint8_t> byte = carried ? CarriedByteAt(dos, i) : std::nullopt) {
      out += static_cast<char>(*byte);
      i += 2;
      continue;
    }
    std::size_t length;
    const std::uint16_t cp = CodePointAt(dos, i, length);
    if (cp == kCp932None || cp == kCp932Lead) return std::nullopt;
    AppendCodePoint(cp, out);
    i += length;
  }
  return out;
}

}  // namespace

std::optional<std::string> Cp932ToUtf8(std::string_view dos) { return Cp932TextToUtf8(dos, false); }

std::optional<std::string> Utf8ToCp932(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t i = 0; i < host.size();) {
    std::size_t length;
    const std::optional<std::uint32_t> cp = DecodeUtf8(host, i, length);
    if (!cp) return std::nullopt;
    const std::uint16_t code = kUnicodeToCp932[kUnicodePage[*cp >> 8]][*cp & 0xFF];
    if (code == kCp932None) return std::nullopt;
    if (code > 0xFF && code != kCp932Dropped) out += static_cast<char>(code >> 8);
    if (code != kCp932Dropped) out += static_cast<char>(code & 0xFF);
    i += length;
  }
  return out;
}

std::string HostToDos(std::string_view host) {
  if (!LocaleIsUtf8 || IsAscii(host)) return std::string(host);
  std::string out;
  out.reserve(host.size() + 8);
  for (std::size_t i = 0; i < host.size();) {
    const std::size_t plain = AsciiPrefixLength(host.substr(i));
    out.append(host.substr(i, plain));
    i += plain;
    if (i == host.size()) break;
    std::size_t length;
    const std::optional<std::uint32_t> cp = DecodeUtf8(host, i, length);
    if (!cp) length = 1;  // a byte of no character
    const std::string_view character = host.substr(i, length);
    // A character is taken in CP932 only where CP932 gives it back as the same bytes (not a
    // character that CP932 folds into another one): the host name comes back unchanged.
    const std::optional<std::string> code = cp ? Utf8ToCp932(character) : std::nullopt;
    if (code && !code->empty() && Cp932ToUtf8(*code) == character) {
      out += *code;
    } else {
      for (const char byte : character) AppendCarried(static_cast<std::uint8_t>(byte), out);
    }
    i += length;
  }
  return out;
}

std::optional<std::string> DosToHost(std::string_view dos) {
  if (!LocaleIsUtf8 || IsAscii(dos)) return std::string(dos);
  return Cp932TextToUtf8(dos, true);
}

std::string DosTextAsUtf8(std::string_view text) {
  std::string out;
  AppendCp932AsUtf8(text, false, out);
  return out;
}

std::string DosHostText(std::string_view path) {
  // What CP932 could not hold came in carried, and goes back as the host's bytes.
  return DosToHost(path).value_or(std::string(path));
}
