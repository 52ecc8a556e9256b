// The CP932 tables built into the DOS layer against this machine's iconv, both ways: every
// single byte and every pair of bytes to UTF-8 (the console's U+FFFD where iconv refuses, a
// lead byte held back for the next write), every code point and every malformed UTF-8 start
// to CP932.

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos_host.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The whole text converted, or nullopt when iconv refuses any of it.
  std::optional<std::string> Whole(std::string_view text) {
    std::string out;
    std::size_t left = text.size();
    return Step(text, left, out) ? std::optional<std::string>(out) : std::nullopt;
  }

  // CP932 to UTF-8 as the console has always shown it: iconv over the text, each refused
  // byte (a lead byte with the byte after it when that could stand second in a pair) as
  // U+FFFD, the text after it going on; with `hold`, an incomplete lead byte at the end is
  // left over. Returns the bytes converted.
  std::size_t Console(std::string_view text, bool hold, std::string& out) {
    std::size_t left = text.size();
    while (left > 0) {
      if (Step(text.substr(text.size() - left), left, out)) break;
      const std::size_t at = text.size() - left;
      if (errno == EINVAL && hold) return at;
      const auto byte = static_cast<std::uint8_t>(text[at]);
      std::size_t skipped = 1;
      if (((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) && left > 1) {
        const auto next = static_cast<std::uint8_t>(text[at + 1]);
        if (next >= 0x40 && next <= 0xFC && next != 0x7F) skipped = 2;
      }
      out += kReplacement;
      left -= skipped;
    }
    return text.size();
  }

 private:
  // Converts from the start of `text`; on a refusal `left` says where it stopped.
  bool Step(std::string_view text, std::size_t& left, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[64];
    char* in = const_cast<char*>(text.data());
    left = text.size();
    while (true) {
      char* put = buffer;
      std::size_t room = sizeof buffer;
      const std::size_t done = iconv(cd_, &in, &left, &put, &room);
      out.append(buffer, static_cast<std::size_t>(put - buffer));
      if (done != static_cast<std::size_t>(-1)) return true;
      if (errno != E2BIG) return false;
    }
  }

  iconv_t cd_;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (const int v : values) text += static_cast<char>(v);
  return text;
}

std::string Utf8Of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) return Bytes({static_cast<int>(cp)});
  if (cp < 0x800) return Bytes({static_cast<int>(0xC0 | cp >> 6), static_cast<int>(0x80 | (cp & 0x3F))});
  if (cp < 0x10000) {
    return Bytes({static_cast<int>(0xE0 | cp >> 12), static_cast<int>(0x80 | (cp >> 6 & 0x3F)),
                  static_cast<int>(0x80 | (cp & 0x3F))});
  }
  return Bytes({static_cast<int>(0xF0 | cp >> 18), static_cast<int>(0x80 | (cp >> 12 & 0x3F)),
                static_cast<int>(0x80 | (cp >> 6 & 0x3F)), static_cast<int>(0x80 | (cp & 0x3F))});
}

// The tables and iconv on one CP932 text: the whole conversion, and the console's with and
// without a held lead byte. Counts the mismatches, reporting the first few.
int CompareCp932(Iconv& reference, const std::string& text) {
  int mismatches = 0;
  if (reference.Whole(text) != Cp932ToUtf8(text)) ++mismatches;
  for (const bool hold : {false, true}) {
    std::string expected;
    std::string got;
    const std::size_t expectedUsed = reference.Console(text, hold, expected);
    const std::size_t gotUsed = AppendCp932AsUtf8(text, hold, got);
    if (expected != got || expectedUsed != gotUsed) ++mismatches;
  }
  return mismatches;
}

TEST(Cp932Tables, EverySingleByteAndPairToUtf8AsIconv) {
  Iconv reference("UTF-8", "CP932");
  ASSERT_TRUE(reference.ok());
  int mismatches = 0;
  for (int b = 0; b < 256; ++b) {
    const int found = CompareCp932(reference, Bytes({b}));
    if (found > 0 && mismatches < 10) ADD_FAILURE() << "byte " << b;
    mismatches += found;
    for (int t = 0; t < 256; ++t) {
      // Row 0x85, empty in CP932, carries host bytes for display (platform_charset_test).
      if (b == 0x85) continue;
      const int pair = CompareCp932(reference, Bytes({b, t}));
      if (pair > 0 && mismatches < 10) ADD_FAILURE() << "bytes " << b << " " << t;
      mismatches += pair;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Cp932Tables, RefusedBytesBecomeReplacementsAndTheTextGoesOn) {
  struct Case {
    const char* name;
    std::string dos;
    bool hold;
    std::string utf8;
    std::size_t used;
  };
  const Case cases[] = {
      {"a pair converts", "A\x93\xfa" "B", false, "A\xe6\x97\xa5" "B", 4},
      {"a lone lead byte at the end is replaced on the last write", "A\x93", false, "A\xef\xbf\xbd", 2},
      {"a lone lead byte at the end waits for its trail byte", "A\x93", true, "A", 1},
      {"a pair with no code point is replaced whole", "\x85\x40" "A", false, "\xef\xbf\xbd" "A", 3},
      {"a lead byte before a control byte leaves the control", "\x93\x0a", false, "\xef\xbf\xbd\x0a", 2},
      {"a byte that is no character", "\x80" "A\xa0", false, "\xef\xbf\xbd" "A\xef\xbf\xbd", 3},
      {"half-width katakana is one byte", "\xb1", false, "\xef\xbd\xb1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(AppendCp932AsUtf8(c.dos, c.hold, out), c.used);
    EXPECT_EQ(out, c.utf8);
  }
}

// ASCII is passed over eight bytes at a time: a character at every place of a longer text.
TEST(Cp932Tables, ACharacterAnywhereInALongerText) {
  for (std::size_t at = 0; at <= 24; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a');
    const std::string after(24 - at, 'z');
    std::string out;
    EXPECT_EQ(AppendCp932AsUtf8(before + "\xb1" + after, false, out), 25u);
    EXPECT_EQ(out, before + "\xef\xbd\xb1" + after);
    EXPECT_EQ(Cp932ToUtf8(before + "\x93\xfa" + after), before + "\xe6\x97\xa5" + after);
    EXPECT_EQ(AsciiPrefixLength(before + "\x80" + after), at);
  }
}

TEST(Cp932Tables, EveryCodePointToCp932AsIconv) {
  Iconv reference("CP932", "UTF-8");
  ASSERT_TRUE(reference.ok());
  int mismatches = 0;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string utf8 = Utf8Of(cp);
    if (reference.Whole(utf8) != Utf8ToCp932(utf8)) {
      if (++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << cp;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every two-byte text, and three-byte texts from every multi-byte lead with every second
// byte: overlong forms, surrogates, code points past U+10FFFF, stray and missing
// continuation bytes are refused exactly where iconv refuses them.
TEST(Cp932Tables, MalformedUtf8RefusedAsIconv) {
  Iconv reference("CP932", "UTF-8");
  ASSERT_TRUE(reference.ok());
  int mismatches = 0;
  auto check = [&](const std::string& text) {
    if (reference.Whole(text) != Utf8ToCp932(text) && ++mismatches <= 10) {
      std::string hex;
      for (const char c : text) hex += " " + std::to_string(static_cast<std::uint8_t>(c));
      ADD_FAILURE() << "bytes" << hex;
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(Bytes({a}));
    for (int b = 0; b < 256; ++b) {
      check(Bytes({a, b}));
      if (a < 0xC0) continue;
      for (const int c : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0, 0xFF}) {
        check(Bytes({a, b, c}));
        check(Bytes({a, b, c, 0x80}));
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
