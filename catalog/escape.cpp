/*
 * Appends text to a record as a JSON string or an XML attribute value. Both entry points run the
 * same loop, AppendEscaped, which decodes one character at a time and offers it to EscapeJson or
 * EscapeXml; a false answer means nothing was appended, and the loop then copies the original
 * bytes.
 */
#include "catalog/escape.h"

#include <cstdint>
#include <optional>

#include "common/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string& out, std::uint32_t cp) {
  // Writes only the low 8 bits; the callers pass nothing above 0x9F.
  out += kHexDigits[(cp >> 4) & 15];
  out += kHexDigits[cp & 15];
}

// Appends `text` a character at a time: a byte of no character as U+FFFD alone, a character
// that `escape(out, cp)` writes in its own form (answering true) that way, any other as it is.
template <typename Escape>
void AppendEscaped(std::string& out, std::string_view text, Escape escape) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length;
    const std::optional<std::uint32_t> cp = DecodeUtf8(text, i, length);
    if (!cp) {
      // Stepping a single byte lets decoding resume at the next one, so a valid character right
      // after a bad byte is kept.
      length = 1;
      out += kReplacement;
    } else if (!escape(out, *cp)) {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

bool EscapeJson(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: break;
  }
  if (cp >= 0x20 && (cp < 0x7F || cp > 0x9F)) return false;
  out += "\\u00";
  AppendHexByte(out, cp);
  return true;
}

bool EscapeXml(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case '&': out += "&amp;"; return true;
    case '<': out += "&lt;"; return true;
    case '>': out += "&gt;"; return true;
    case '"': out += "&quot;"; return true;
    case '\'': out += "&apos;"; return true;
    case '\t': out += "&#9;"; return true;
    case '\n': out += "&#10;"; return true;
    case '\r': out += "&#13;"; return true;
    case 0xFFFE: case 0xFFFF: out += kReplacement; return true;
    default: break;
  }
  // Tab, line feed and carriage return were taken above, so the other controls below 0x20 are
  // replaced.
  if (cp < 0x20) {
    out += kReplacement;
  } else if (cp >= 0x7F && cp <= 0x9F) {
    out += "&#x";
    AppendHexByte(out, cp);
    out += ';';
  } else {
    return false;
  }
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  AppendEscaped(out, text, EscapeJson);
  out += '"';
}

void AppendXmlAttribute(std::string& out, std::string_view text) { AppendEscaped(out, text, EscapeXml); }
