#include "catalog/escape.h"

#include <cstdint>
#include <optional>

#include "common/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const std::optional<std::uint32_t> cp = DecodeUtf8(text, i, length);
    if (!cp) length = 1;  // a byte of no character is replaced alone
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
    const std::optional<std::uint32_t> cp = DecodeUtf8(text, i, length);
    if (!cp) length = 1;  // a byte of no character is replaced alone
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
