#include "catalog/escape.h"

#include <cstdint>
#include <optional>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHexDigits[] = "0123456789abcdef";

// The code point of the well-formed UTF-8 sequence at `i` and its length; nullopt (length 1)
// when the byte there starts none.
std::optional<std::uint32_t> NextCodePoint(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need;
  std::uint32_t cp;
  std::uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2, cp = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, cp = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, cp = lead & 0x07u, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - i < need) return std::nullopt;
  for (std::size_t k = 1; k < need; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (next & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  length = need;
  return cp;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const std::optional<std::uint32_t> cp = NextCodePoint(text, i, length);
    if (!cp) {
      out += kReplacement;
    } else if (*cp == '"' || *cp == '\\') {
      out += '\\';
      out += static_cast<char>(*cp);
    } else if (*cp == '\b') {
      out += "\\b";
    } else if (*cp == '\f') {
      out += "\\f";
    } else if (*cp == '\n') {
      out += "\\n";
    } else if (*cp == '\r') {
      out += "\\r";
    } else if (*cp == '\t') {
      out += "\\t";
    } else if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) {
      out += "\\u00";
      out += kHexDigits[*cp >> 4];
      out += kHexDigits[*cp & 15];
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

void AppendXmlAttribute(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const std::optional<std::uint32_t> cp = NextCodePoint(text, i, length);
    if (!cp || (*cp < 0x20 && *cp != '\t' && *cp != '\n' && *cp != '\r') || *cp == 0xFFFE || *cp == 0xFFFF) {
      out += kReplacement;
    } else if (*cp == '&') {
      out += "&amp;";
    } else if (*cp == '<') {
      out += "&lt;";
    } else if (*cp == '>') {
      out += "&gt;";
    } else if (*cp == '"') {
      out += "&quot;";
    } else if (*cp == '\'') {
      out += "&apos;";
    } else if (*cp == '\t') {
      out += "&#9;";
    } else if (*cp == '\n') {
      out += "&#10;";
    } else if (*cp == '\r') {
      out += "&#13;";
    } else if (*cp >= 0x7F && *cp <= 0x9F) {
      out += "&#x";
      out += kHexDigits[*cp >> 4];
      out += kHexDigits[*cp & 15];
      out += ';';
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}
