// The catalogue's JSON and XML escapers on every class of byte: ASCII, the escaped marks, the
// controls, DEL, well-formed UTF-8 of two, three and four bytes (past the BMP), and every way
// UTF-8 can be malformed (a stray continuation byte, a cut sequence, overlong forms,
// surrogates, values past U+10FFFF, bytes no sequence starts with).
#include <gtest/gtest.h>

#include <string>

#include "catalog/escape.h"

namespace {

std::string Json(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string Xml(std::string_view text) {
  std::string out;
  AppendXmlAttribute(out, text);
  return out;
}

const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
  std::string Input;
  std::string JsonOut;
  std::string XmlOut;
};

TEST(CatalogEscape, EveryClassOfByte) {
  const Case cases[] = {
      {"PRIME.BAS", "\"PRIME.BAS\"", "PRIME.BAS"},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\"", "a&quot;b\\c/d"},
      {"&<>'", "\"&<>'\"", "&amp;&lt;&gt;&apos;"},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"", kFffd + kFffd + "&#10;&#13;&#9;"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\"", kFffd + kFffd + kFffd + "&#x7f;"},
      {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009b\\u009f\xC2\xA0\"", "&#x80;&#x9b;&#x9f;\xC2\xA0"},  // C1 controls
      {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x92\xBE", "\"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x92\xBE\"", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x92\xBE"},
      {"\xEF\xBF\xBE", "\"\xEF\xBF\xBE\"", kFffd},                   // U+FFFE: JSON yes, XML no
      {"\x80" "A", "\"" + kFffd + "A\"", kFffd + "A"},                // stray continuation byte
      {"\xE6\xBC", "\"" + kFffd + kFffd + "\"", kFffd + kFffd},       // cut sequence
      {"\xC0\xAF", "\"" + kFffd + kFffd + "\"", kFffd + kFffd},       // overlong "/"
      {"\xE0\x80\xAF", "\"" + kFffd + kFffd + kFffd + "\"", kFffd + kFffd + kFffd},
      {"\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\"", kFffd + kFffd + kFffd},  // surrogate
      {"\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\"", kFffd + kFffd + kFffd + kFffd},
      {"\xFE\xFF", "\"" + kFffd + kFffd + "\"", kFffd + kFffd},
      {"\x82\xA0", "\"" + kFffd + kFffd + "\"", kFffd + kFffd},       // Shift-JIS bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json(c.Input), c.JsonOut) << c.Input;
    EXPECT_EQ(Xml(c.Input), c.XmlOut) << c.Input;
  }
}

// Every single byte alone: printable ASCII as itself (but for the marks), controls escaped,
// and every byte from 0x80 on, which starts no whole sequence by itself, as U+FFFD.
TEST(CatalogEscape, EverySingleByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string input(1, static_cast<char>(b));
    const std::string json = Json(input);
    if (b >= 0x80) {
      EXPECT_EQ(json, "\"" + kFffd + "\"") << b;
    } else if (b < 0x20 || b == 0x7F) {
      EXPECT_EQ(json.substr(0, 2), "\"\\") << b;
    } else if (b != '"' && b != '\\') {
      EXPECT_EQ(json, "\"" + input + "\"") << b;
    }
  }
}

}  // namespace
