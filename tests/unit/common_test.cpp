// The shared Shift-JIS and name rules, and the output routine's line ends.
#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "common/bytes.h"
#include "common/console.h"
#include "common/sjis.h"
#include "fatdir/dir_entry.h"

namespace {

TEST(IsSjisLeadByte, BytesOfKnownMeaning) {
  struct Case {
    const char* meaning;
    std::uint8_t byte;
    bool lead;
  };
  const Case cases[] = {
      {"'A', ASCII", 0x41, false},
      {"'\\', ASCII (also a trail byte)", 0x5C, false},
      {"DEL", 0x7F, false},
      {"0x80, no character of CP932", 0x80, false},
      {"first of 0x8140, the ideographic space", 0x81, true},
      {"first of 0x82A0, hiragana small a", 0x82, true},
      {"first of 0x889F, the first kanji", 0x88, true},
      {"first of 0x9FFC, the last lead of the first range", 0x9F, true},
      {"0xA0, no character of CP932", 0xA0, false},
      {"0xA1, half-width katakana full stop", 0xA1, false},
      {"0xDF, half-width katakana handakuten", 0xDF, false},
      {"first of 0xE040, the first lead of the second range", 0xE0, true},
      {"first of 0xEAA4, the last JIS level 2 kanji", 0xEA, true},
      {"first of 0xFC4B, the last IBM extension", 0xFC, true},
      {"0xFD, no lead", 0xFD, false},
      {"0xFF, no lead", 0xFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meaning);
    EXPECT_EQ(IsSjisLeadByte(c.byte), c.lead);
  }
}

TEST(FindLastSeparator, TrailBytesAreNeverSeparators) {
  struct Case {
    const char* name;
    std::string_view path;
    std::size_t expected;
  };
  const Case cases[] = {
      {"no separator", "DISK", kNoSeparator},
      {"empty path", "", kNoSeparator},
      {"a backslash", "A:\\WORK\\DISK", 7},
      {"a trailing backslash", "DISKS\\", 5},
      {"a slash counts too", "out/sub", 3},
      {"the last of a slash and a backslash", "a\\b/c", 3},
      {"the trail byte 0x5C of a double-byte character", "\x95\x5c", kNoSeparator},
      {"a separator before a character ending in 0x5C", "A\\\x95\x5c", 1},
      {"a separator after such a character", "\x95\x5c\\X", 2},
      {"a lead byte at the end ends the scan", "A\\B\x95", 1},
      {"a lead byte before a real backslash swallows it", "A\x95\\", kNoSeparator},
      {"a slash is never a second byte", "A\x83/B", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindLastSeparator(c.path), c.expected);
  }
}

TEST(IsPlainDosName, OneNameThatDosCouldMake) {
  struct Case {
    const char* name;
    std::string_view text;
    bool plain;
  };
  const Case cases[] = {
      {"a name and extension", "README.TXT", true},
      {"a double-byte character ending in 0x5C", "\x83\x5c.TXT", true},
      {"a slash after a lead byte is still a separator", "A\x83/B", false},
      {"a blank after a lead byte is still refused", "A\x83 B", false},
      {"a backslash of its own", "A\\B", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"empty", "", false},
      {"a wildcard", "A?.TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainDosName(c.text), c.plain);
  }
}

TEST(IsBadNameChar, ExactlyTheBytesDosRefuses) {
  const std::string_view refused = "\"*+,./:;<=>?[\\]|";
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const bool bad = byte < 0x21 || refused.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(IsBadNameChar(static_cast<std::uint8_t>(byte)), bad);
  }
}

TEST(AnyNonZero, TellsWhetherSomeByteIsSet) {
  const std::uint8_t zeros[10] = {};
  std::uint8_t last[10] = {};
  last[9] = 0x80;
  EXPECT_FALSE(AnyNonZero(zeros));
  EXPECT_TRUE(AnyNonZero(last));
  EXPECT_FALSE(AnyNonZero(std::span<const std::uint8_t>()));
}

TEST(StripTrailingSpaces, OnlyBlanksAtTheEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"README  ", "README"}, {"A B ", "A B"}, {"        ", ""}, {"", ""}, {"X.\t", "X.\t"}, {" X", " X"}};
  for (auto [text, expected] : cases) {
    SCOPED_TRACE(text);
    StripTrailingSpaces(text);
    EXPECT_EQ(text, expected);
  }
}

TEST(Console, EveryLineBreakGoesOutAsCrLf) {
  const std::string output = OutputOf([] {
    PutText("\nA\n\nB");
    PutLine("C");
    PutFormat("%s-%u\n", "D", 7u);
  });
  EXPECT_EQ(output, "\r\nA\r\n\r\nBC\r\nD-7\r\n");
}

}  // namespace
