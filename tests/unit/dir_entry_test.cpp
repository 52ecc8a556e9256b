// Directory entries: field loaders, the decoded name forms, the size a directory's scan
// covers, and the matching of file specifications (patterns, wildcards, folding, deleted
// entries).
#include "fatdir/dir_entry.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

#include "image/geometry.h"

namespace {

using EntryBytes = std::array<std::uint8_t, kEntrySize>;

// An entry whose name and extension fields hold exactly the 11 bytes given.
EntryBytes MakeEntry(std::string_view name11, std::uint32_t size = 0) {
  // Zero-filled first, so a byte that PutEntry does not set has the same value on every run.
  EntryBytes bytes{};
  // The attribute is the archive bit for every entry built here, so a test that needs a directory
  // has to overwrite the byte at kEntryAttributes afterwards.
  PutEntry(bytes, 0, {name11, AttrArchive, 0, 0, 0, size});
  return bytes;
}

// Kind and Deleted are judged separately: a first byte of 0xE5 sets Deleted, while the attributes
// still decide between file, directory and slot. The rows also fix which rule wins. A leading zero
// byte is End even with the archive bit set, a leading dot is Dot even without the directory bit,
// and the label bit outranks the directory bit.
TEST(ClassifyEntry, EveryKindOfEntry) {
  struct Case {
    const char* name;
    // Rows with a NUL in the name give the length 11 explicitly, because a string_view made from a
    // bare literal stops at the first NUL; the end-of-directory row would otherwise be empty.
    std::string_view name11;
    std::uint8_t attributes;
    EntryKind kind;
    bool deleted;
  };
  // "\xE5" is a literal of its own before names such as "EADME" because a hex escape swallows
  // every hex digit that follows; joined up, E, A and D would become part of the escape.
  const Case cases[] = {
      {"a file", "README  TXT", AttrArchive, EntryKind::File, false},
      {"a read-only hidden system file", "IO      SYS", AttrReadOnly | AttrHidden | AttrSystem, EntryKind::File, false},
      {"a subdirectory", "SUB        ", AttrDirectory, EntryKind::Directory, false},
      {"a deleted file", "\xE5" "EADME  TXT", AttrArchive, EntryKind::File, true},
      {"a deleted subdirectory", "\xE5" "UB        ", AttrDirectory, EntryKind::Directory, true},
      {"a name beginning with E5, stored as 05", "\x05" "ABC    TXT", AttrArchive, EntryKind::File, false},
      {"the end of the directory", std::string_view("\0ABC    TXT", 11), AttrArchive, EntryKind::End, false},
      {"the dot entry", ".          ", AttrDirectory, EntryKind::Dot, false},
      {"the dot-dot entry", "..         ", AttrDirectory, EntryKind::Dot, false},
      {"a name beginning with a dot", ".PROFILE   ", AttrArchive, EntryKind::Dot, false},
      {"the volume label", "MYDISK     ", AttrVolumeLabel | AttrArchive, EntryKind::Label, false},
      {"a label with the directory bit", "MYDISK     ", AttrVolumeLabel | AttrDirectory, EntryKind::Label, false},
      {"a long-name slot", std::string_view("Ab\0c\0d\0e\0f\0", 11), LongNameSlot, EntryKind::Slot, false},
      {"a deleted long-name slot", std::string_view("\xE5" "b\0c\0d\0e\0f\0", 11), LongNameSlot, EntryKind::Slot, true},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message. A failed EXPECT lets the remaining rows run, while a
    // failed ASSERT ends the whole test.
    SCOPED_TRACE(c.name);
    // The copy below writes as many bytes as the row holds. A shorter row would leave zeros where
    // blanks belong, and a longer one would run past the name and extension fields.
    ASSERT_EQ(c.name11.size(), 11u);
    EntryBytes bytes{};
    std::copy(c.name11.begin(), c.name11.end(), bytes.begin());
    bytes[kEntryAttributes] = c.attributes;
    const EntryClass got = ClassifyEntry(bytes);
    EXPECT_EQ(got.Kind, c.kind);
    EXPECT_EQ(got.Deleted, c.deleted);
  }
}

TEST(DirEntryFields, LittleEndianByOffset) {
  EntryBytes bytes{};
  // Ten bytes that fill the entry from the time field to its end: time, date and first cluster at
  // two bytes each, then the size at four. The low byte comes first, so 0x37, 0x12 loads as
  // 0x1237. Neighbouring fields hold different values, so a loader with a wrong offset fails.
  const std::uint8_t tail[] = {0x37, 0x12, 0x41, 0x1E, 0xCD, 0xAB, 0x78, 0x56, 0x34, 0x12};
  std::copy(std::begin(tail), std::end(tail), bytes.begin() + kEntryTime);
  bytes[kEntryAttributes] = 0x31;
  EXPECT_EQ(EntryTime(bytes), 0x1237);
  EXPECT_EQ(EntryDate(bytes), 0x1E41);
  EXPECT_EQ(EntryFirstCluster(bytes), 0xABCD);
  EXPECT_EQ(EntryFileSize(bytes), 0x12345678u);
  EXPECT_EQ(EntryAttributes(bytes), 0x31);

  std::array<std::uint8_t, 3 * kEntrySize> directory{};
  directory[2 * kEntrySize] = 'X';
  // EntryAt takes a byte offset, not an index: entry 2 starts at 2 * 32 = 64. Comparing the
  // pointers shows that the result is a view into the directory and not a copy.
  EXPECT_EQ(EntryAt(directory, 2 * kEntrySize).data(), directory.data() + 64);
  EXPECT_EQ(EntryAt(directory, 2 * kEntrySize)[0], 'X');
}

TEST(DirEntryFields, DirectoryBytesAreNotCutToSixteenBits) {
  // DirectoryBytes takes a sector count and gets the sector size from this global geometry, so it
  // has to be set before the call. With 512-byte sectors, 7 sectors give 3584 bytes.
  ImageState.Geometry = Medium(Media2DD720).Geometry;
  EXPECT_EQ(DirectoryBytes(7), 3584u);
  EXPECT_EQ(DirectoryBytes(128), 65536u);   // 64 clusters of 1024 bytes: wraps to 0 in 16 bits
  EXPECT_EQ(DirectoryBytes(5698), 2917376u);  // the longest chain of a 1.44 MB disk
  // From here on a sector has 1024 bytes, so 6 sectors give 6144. The two scan checks below rely
  // on this geometry as well.
  ImageState.Geometry = Medium(Media2HD8).Geometry;
  EXPECT_EQ(DirectoryBytes(6), 6144u);

  // The scan never runs past the buffer, nor into a partial entry at its end.
  std::array<std::uint8_t, 100> small{};
  // Six sectors would be 6144 bytes, but the buffer has 100; three whole 32-byte entries fit,
  // which makes 96.
  EXPECT_EQ(DirectoryScanBytes(small, 6), 96u);
  std::array<std::uint8_t, 7168> root{};
  // Here the buffer is the larger one, so the sector count sets the limit and the last 1024 bytes
  // are not scanned.
  EXPECT_EQ(DirectoryScanBytes(root, 6), 6144u);
}

// The padded forms keep trailing blanks, and FullName drops them. Whether FullName gets a dot
// depends on the extension being blank, not on its being empty: three blanks give "MAKEFILE", but
// an extension that starts with NUL gives "FOO.".
TEST(DecodeEntry, NameForms) {
  struct Case {
    const char* name;
    std::string_view field;  // 11 bytes
    std::string paddedName;
    std::string paddedExt;
    std::string fullName;
  };
  const Case cases[] = {
      {"name and extension", {"README  TXT", 11}, "README  ", "TXT", "README.TXT"},
      {"short name and extension lose their blanks", {"A       X  ", 11}, "A       ", "X  ", "A.X"},
      {"blank extension gives no dot", {"MAKEFILE   ", 11}, "MAKEFILE", "   ", "MAKEFILE"},
      {"deleted entry shows ?", {"\xE5" "EADME  TXT", 11}, "?EADME  ", "TXT", "?EADME.TXT"},
      {"0x05 stands for a real first byte 0xE5", {"\x05\x82" "ABC   TXT", 11}, "\xE5\x82" "ABC   ", "TXT",
       "\xE5\x82" "ABC.TXT"},
      {"0xE5 only counts in the first byte", {"A\xE5\x05     DAT", 11}, "A\xE5\x05     ", "DAT", "A\xE5\x05.DAT"},
      {"a blank inside the name stays", {"MY FILE TXT", 11}, "MY FILE ", "TXT", "MY FILE.TXT"},
      {"an extension that begins with a blank keeps it", {"A        XY", 11}, "A       ", " XY", "A. XY"},
      {"a NUL ends the name early", {"AB\0\0\0\0\0\0TXT", 11}, "AB", "TXT", "AB.TXT"},
      {"a NUL extension is not blank: the dot stays", {"FOO     \0\0\0", 11}, "FOO     ", "", "FOO."},
      {"a NUL inside the extension ends it", {"FOO     X\0Y", 11}, "FOO     ", "X", "FOO.X"},
      {"Shift-JIS bytes pass unchanged", {"\x83\x65\x83X\x83g  \x95\xb6 ", 11}, "\x83\x65\x83X\x83g  ",
       "\x95\xb6 ", "\x83\x65\x83X\x83g.\x95\xb6"},
      {"the dot entry", {".          ", 11}, ".       ", "   ", "."},
      {"the dot-dot entry", {"..         ", 11}, "..      ", "   ", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row carries the size 77, so the size is also checked beside each unusual name.
    EntryBytes bytes = MakeEntry(c.field, 77);
    const DecodedEntryRecord decoded = DecodeEntry(bytes);
    EXPECT_EQ(decoded.PaddedName, c.paddedName);
    EXPECT_EQ(decoded.PaddedExt, c.paddedExt);
    EXPECT_EQ(decoded.FullName, c.fullName);
    EXPECT_EQ(decoded.FileSize, 77u);
  }
}

TEST(DecodeEntry, SizeIsTakenFromDirectoriesToo) {
  // The largest 32-bit value, so a loader that narrowed the size would fail. The size is passed on
  // as stored, whatever the attributes say.
  EntryBytes bytes = MakeEntry("SUB        ", 0xFFFFFFFFu);
  bytes[kEntryAttributes] = AttrDirectory;
  EXPECT_EQ(DecodeEntry(bytes).FileSize, 0xFFFFFFFFu);
}

// The part decides how many positions are compared: surplus pattern bytes are ignored, but a
// pattern that runs out first is a mismatch. Folding has to follow double-byte characters from the
// left. In 83 41 62 the 41 is a trail byte and must match exactly, while the 62 after it is a
// letter and folds to 42.
TEST(ComparePadded, Positions) {
  struct Case {
    const char* name;
    std::string_view part;
    std::string_view pattern;
    bool matches;
  };
  // "?" stands for one byte, not one character, so the double-byte character 83 41 needs two of
  // them.
  const Case cases[] = {
      {"equal", "README  ", "README  ", true},
      {"? matches a padding blank", "A       ", "A???????", true},
      {"? matches any byte", "\x83\x41", "??", true},
      {"lower-case pattern folds", "README  ", "readme  ", true},
      {"lower-case part folds", "readme  ", "README  ", true},
      {"a different letter", "README  ", "READMF  ", false},
      {"a blank is a character", "AB      ", "A       ", false},
      {"only a to z fold: [ is not {", "[", "{", false},
      {"only a to z fold: @ is not `", "@", "`", false},
      {"bytes from 0x80 up do not fold", "\xC1", "\xE1", false},
      {"a Shift-JIS trail byte never folds: ア (83 41) is not ャ (83 61)", "\x83" "A", "\x83" "a", false},
      {"a letter after a double-byte character still folds", "\x83" "Ab", "\x83" "AB", true},
      {"the empty part matches", "", "XYZ", true},
      {"only the part's positions count", "AB", "ABCDEFGH", true},
      {"a pattern shorter than the part does not match", "ABC", "AB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ComparePadded(c.part, c.pattern), c.matches);
  }
}

TEST(MatchFileSpec, Specifications) {
  struct Case {
    const char* name;
    std::string_view spec;
    std::string_view entry;  // 11 bytes as stored
    bool matches;
  };
  const Case cases[] = {
      {"*.* matches a file", "*.*", "README  TXT", true},
      {"*.* matches a name without extension", "*.*", "MAKEFILE   ", true},
      {"*.* matches a deleted entry", "*.*", "\xE5" "EADME  TXT", true},
      {"no dot: only a blank extension", "FOO", "FOO        ", true},
      {"no dot does not match an extension", "FOO", "FOO     TXT", false},
      {"* alone matches names without extension", "*", "MAKEFILE   ", true},
      {"* alone does not match an extension", "*", "README  TXT", false},
      {"FOO.* matches FOO", "FOO.*", "FOO        ", true},
      {"FOO.* matches FOO.X", "FOO.*", "FOO     X  ", true},
      {"FOO.* matches FOO.TXT", "FOO.*", "FOO     TXT", true},
      {"FOO.* does not match FOOD", "FOO.*", "FOOD       ", false},
      {"A? matches A", "A?", "A          ", true},
      {"A? matches AB", "A?", "AB         ", true},
      {"A? does not match ABC", "A?", "ABC        ", false},
      {"after * the rest of the part is ignored", "A*B.TXT", "AXYZ    TXT", true},
      {"after * in the extension too", "A.T*X", "A       TQQ", true},
      {"a long name part is cut at 8", "FOOBARBAZ.TEXT", "FOOBARBATEX", true},
      {"a long name without a dot is cut at 8", "ABCDEFGHIJ", "ABCDEFGH   ", true},
      {"lower case matches upper case", "readme.txt", "README  TXT", true},
      {"upper case matches lower case", "README.TXT", "readme  txt", true},
      {"? in the extension", "README.T?T", "README  TXT", true},
      {"*. means a blank extension", "*.", "MAKEFILE   ", true},
      {"*. does not match an extension", "*.", "README  TXT", false},
      {"deleted entry: first character not compared", "ABC.TXT", "\xE5" "BC     TXT", true},
      {"deleted entry: the rest still compared", "ABC.TXT", "\xE5" "BD     TXT", false},
      {"a live entry's first character is compared", "ABC.TXT", "XBC     TXT", false},
      {"the empty specification matches an all-blank entry", "", "           ", true},
      {"the empty specification matches no named entry", "", "FOO        ", false},
      {"a leading dot leaves the name pattern blank", ".TXT", "README  TXT", false},
      {"a leading dot matches a blank name", ".TXT", "        TXT", true},
      {"a further dot is an ordinary extension byte", "A.B.C", "A       B.C", true},
      {"drive letter and colon are ordinary", "A:FOO", "A:FOO      ", true},
      {"drive letter is not split off", "A:FOO", "FOO        ", false},
      {"a backslash is ordinary", "\\FOO", "FOO        ", false},
      {"Shift-JIS name matches itself", "\x83\x65\x83X\x83g.\x95\xb6", "\x83\x65\x83X\x83g  \x95\xb6 ", true},
      {"0x05 entry is matched as 0xE5", "\xE5\x82" "A.TXT", "\x05\x82" "A     TXT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.entry.size(), 11u);
    EntryBytes bytes = MakeEntry(c.entry);
    // The match works on the decoded entry, not the stored bytes. A stored 0x05 is therefore
    // compared as 0xE5, and a deleted entry arrives with "?" as its first character, which
    // "ABC.TXT" still matches.
    EXPECT_EQ(MatchFileSpec(c.spec, DecodeEntry(bytes)), c.matches);
  }
}

}  // namespace
