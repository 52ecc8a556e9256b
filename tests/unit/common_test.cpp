// The shared Shift-JIS and name rules, and the output routine's line ends.
#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "common/bytes.h"
#include "common/name_pattern.h"
#include "common/sjis.h"
#include "console/console.h"
#include "fatdir/dir_entry.h"

namespace {

// The cases sit on both sides of every edge of the two lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC.
// The half-width katakana between the ranges are single bytes, so taking one for a lead would
// swallow the byte after it.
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

TEST(MakeNameTemplate, BothUsesOfAPattern) {
  // The template of a file specification (a further dot is an extension byte) and of the
  // host's wildcard (a further dot ends the extension): equal but where the two differ.
  struct Case {
    const char* name;
    std::string_view pattern;
    // Eleven bytes without the dot: eight of name, then three of extension, each part padded with
    // blanks, or with question marks from a star on.
    std::string_view specification;
    // Differs from the specification only where a second dot comes before the extension is full:
    // for "A..B" the dot and B are extension bytes there, while here the extension ends at once
    // and stays blank.
    std::string_view wildcard;
  };
  // A double-byte character is never split. In "ABCDEFG\x8A\xBF.TXT" seven bytes are placed and
  // one column is left, so the two-byte character is dropped and the eighth column stays blank. A
  // lone lead byte in the same place needs one column and is kept.
  const Case cases[] = {
      {"name and extension", "README.TXT", "README  TXT", "README  TXT"},
      {"no dot: a blank extension", "FOO", "FOO        ", "FOO        "},
      {"star fills its part", "*.*", "???????????", "???????????"},
      {"what follows a star is ignored", "A*B.T*X", "A???????T??", "A???????T??"},
      {"a name part past eight is cut", "FOOBARBAZ.TEXT", "FOOBARBATEX", "FOOBARBATEX"},
      {"a trailing dot: a blank extension", "*.", "????????   ", "????????   "},
      {"a leading dot: a blank name", ".TXT", "        TXT", "        TXT"},
      {"the empty pattern", "", "           ", "           "},
      {"a second dot", "A.B.C", "A       B.C", "A       B  "},
      {"a second dot after a star", "*.IMG.QXM", "????????IMG", "????????IMG"},
      {"a second dot right after the first", "A..B", "A       .B ", "A          "},
      {"a double-byte character that fits", "\x8A\xBF.\x95\xB6", "\x8A\xBF      \x95\xB6 ", "\x8A\xBF      \x95\xB6 "},
      {"a character across the name's end is left out", "ABCDEFG\x8A\xBF.TXT", "ABCDEFG TXT", "ABCDEFG TXT"},
      {"a character across the extension's end is left out", "A.BC\x95\xB6", "A       BC ", "A       BC "},
      {"a lead byte with no second byte is a byte of its own", "ABCDEFG\x8A", "ABCDEFG\x8A   ", "ABCDEFG\x8A   "},
      {"a trail byte 0x5C stays with its lead", "\x95\x5C*.*", "\x95\x5C?????????", "\x95\x5C?????????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NameTemplate specification = MakeNameTemplate(c.pattern, SecondDot::ExtensionByte);
    const NameTemplate wildcard = MakeNameTemplate(c.pattern, SecondDot::EndsExtension);
    // The view takes its length from the template, so trailing blanks are compared too.
    EXPECT_EQ(std::string_view(specification.data(), specification.size()), c.specification);
    EXPECT_EQ(std::string_view(wildcard.data(), wildcard.size()), c.wildcard);
  }
}

TEST(PathDrive, ALetterAndAColonOfEitherCase) {
  struct Case {
    std::string_view path;
    // 0 for A to 25 for Z; -1 when the second byte is not a colon; kNoSuchDrive when a colon
    // follows something other than a letter.
    int drive;
    // Depends only on the path being one byte and a colon, so "1:" is alone although it names no
    // drive.
    bool alone;
  };
  // The characters @, [, ` and { are the direct neighbours of A, Z, a and z, so a letter range one
  // too wide fails here.
  const Case cases[] = {
      {"A:", 0, true},       {"a:", 0, true},    {"Z:\\WORK", 25, false}, {"z:out", 25, false},
      {"C:/", 2, false},     {"1:", kNoSuchDrive, true},  {"[:x", kNoSuchDrive, false},
      {"@:", kNoSuchDrive, true},  {"`:", kNoSuchDrive, true},  {"{:", kNoSuchDrive, true},
      {"\x81:", kNoSuchDrive, true},  {"A", -1, false},
      {"", -1, false},       {":A", -1, false},  {"AB:", -1, false},      {"\\A:", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PathDrive(c.path), c.drive);
    EXPECT_EQ(IsDriveAlone(c.path), c.alone);
  }
}

// 0x5C is a backslash or the second half of a character depending on the bytes before it, so a
// plain search backwards from the end would give wrong answers. A slash, 0x2F, lies below the
// trail bytes and counts even after a lead byte.
TEST(FindLastSeparator, TrailBytesAreNeverSeparators) {
  struct Case {
    const char* name;
    std::string_view path;
    // A byte index, not a character index: in "\x95\x5c\\X" the double-byte character takes bytes
    // 0 and 1, so the separator is at 2.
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

// A lead byte shields only a byte that can be its trail: 0x5C after 0x83 is part of a name, but a
// slash or a blank there is refused as if it stood alone.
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
  // The dot and the backslash are in the set, so a whole name cannot be checked with this byte by
  // byte: README.TXT and a character ending in 0x5C are both plain names.
  const std::string_view refused = "\"*+,./:;<=>?[\\]|";
  // The counter is an int because a byte-sized one would wrap from 255 to 0 and never end the
  // loop. Running over all values catches a byte wrongly refused as well as one wrongly allowed.
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const bool bad = byte < 0x21 || refused.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(IsBadNameChar(static_cast<std::uint8_t>(byte)), bad);
  }
}

TEST(AnyNonZero, TellsWhetherSomeByteIsSet) {
  const std::uint8_t zeros[10] = {};
  std::uint8_t last[10] = {};
  // Only the top bit of the last byte is set, so a scan that stops early or looks at the low bits
  // alone fails.
  last[9] = 0x80;
  EXPECT_FALSE(AnyNonZero(zeros));
  EXPECT_TRUE(AnyNonZero(last));
  EXPECT_FALSE(AnyNonZero(std::span<const std::uint8_t>()));
}

TEST(StripTrailingSpaces, OnlyBlanksAtTheEnd) {
  const std::pair<std::string, std::string> cases[] = {
      {"README  ", "README"}, {"A B ", "A B"}, {"        ", ""}, {"", ""}, {"X.\t", "X.\t"}, {" X", " X"}};
  // Each pair is copied, not bound by reference, because the strip changes its argument in place
  // and the table is const.
  for (auto [text, expected] : cases) {
    SCOPED_TRACE(text);
    StripTrailingSpaces(text);
    EXPECT_EQ(text, expected);
  }
}

TEST(Console, EveryLineBreakGoesOutAsCrLf) {
  // PutText adds no line break, so B and C share a line, while PutLine ends its own. A doubled
  // line feed must become two full CR LF pairs.
  const std::string output = OutputOf([] {
    PutText("\nA\n\nB");
    PutLine("C");
    PutFormat("%s-%u\n", "D", 7u);
  });
  EXPECT_EQ(output, "\r\nA\r\n\r\nBC\r\nD-7\r\n");
}

}  // namespace
