// Long names gathered from the slots before a short entry: which runs of slots belong to the
// entry (order, checksum, completeness, deleted entries, orphans), how a name ends (0x0000 and
// 0xFFFF padding), which names are refused, and the UTF-8 form with surrogate pairs.
#include "fatdir/long_name.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using EntryBytes = std::array<std::uint8_t, kEntrySize>;

EntryBytes ShortEntry(std::string_view name11) {
  EntryBytes bytes{};
  std::copy(name11.begin(), name11.end(), bytes.begin());
  bytes[kEntryAttributes] = 0x20;
  return bytes;
}

// The slots a writer stores for `name`, first stored first (the name's last part), each
// carrying `checksum`; the unit after the name is 0x0000, the rest 0xFFFF.
std::vector<EntryBytes> Slots(std::u16string_view name, std::uint8_t checksum) {
  static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const std::size_t count = (name.size() + 12) / 13;
  // The name's units, its ending NUL where it fits and 0xFFFF in the rest of the last slot.
  std::u16string units(name);
  units.push_back(u'\0');
  units.resize(count * 13, u'\xFFFF');
  std::vector<EntryBytes> slots;
  for (std::size_t n = count; n >= 1; --n) {
    EntryBytes slot{};
    slot[0] = static_cast<std::uint8_t>(n | (n == count ? 0x40 : 0));
    slot[11] = 0x0F;
    slot[13] = checksum;
    for (std::size_t k = 0; k < 13; ++k) {
      const char16_t unit = units[(n - 1) * 13 + k];
      slot[offsets[k]] = static_cast<std::uint8_t>(unit & 0xFF);
      slot[offsets[k] + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    slots.push_back(slot);
  }
  return slots;
}

// Gathers the entries in order and takes the name of the last (the short entry).
std::u16string NameOf(std::vector<EntryBytes> entries) {
  LongNameGathering gathering;
  std::u16string name;
  for (const EntryBytes& entry : entries) name = GatherLongName(gathering, entry);
  return name;
}

std::vector<EntryBytes> With(std::vector<EntryBytes> slots, const EntryBytes& entry) {
  slots.push_back(entry);
  return slots;
}

TEST(LongName, ChecksumOfTheShortName) {
  // Values of the common rule, worked out apart from the program.
  EXPECT_EQ(ShortNameChecksum(ShortEntry("LONGFI~1TXT")), 0xD4);
  EXPECT_EQ(ShortNameChecksum(ShortEntry("README  TXT")), 0x73);
}

TEST(LongName, WhichRunsBelongToTheEntry) {
  const EntryBytes entry = ShortEntry("LONGFI~1TXT");
  const std::uint8_t sum = 0xD4;
  const std::u16string name = u"Long file name.txt";  // two slots
  const std::u16string thirteen = u"Exactly13.txt";   // fills one slot, no end unit
  const std::u16string nonBmp = u"music \U0001D11E clef \U0001F600.txt";

  std::vector<EntryBytes> swapped = Slots(name, sum);
  std::swap(swapped[0], swapped[1]);
  std::vector<EntryBytes> threeSlots = Slots(u"a name long enough for three slots", sum);
  threeSlots.erase(threeSlots.begin() + 1);
  std::vector<EntryBytes> deletedSlot = Slots(name, sum);
  deletedSlot[1][0] = DeletedMark;
  EntryBytes deletedEntry = entry;
  deletedEntry[0] = DeletedMark;
  std::vector<EntryBytes> orphanThenRun = Slots(u"an orphan run, cut short", 0x11);
  orphanThenRun.resize(1);
  for (const EntryBytes& slot : Slots(name, sum)) orphanThenRun.push_back(slot);
  std::vector<EntryBytes> runThenOrphan = Slots(name, sum);
  runThenOrphan.push_back(runThenOrphan[1]);
  runThenOrphan.back()[0] = 0x03;  // a slot that continues no run
  std::vector<EntryBytes> runBrokenByEntry = Slots(name, sum);
  runBrokenByEntry.insert(runBrokenByEntry.begin() + 1, ShortEntry("OTHER   TXT"));

  struct Case {
    const char* what;
    std::vector<EntryBytes> entries;
    std::u16string expected;
  };
  const Case cases[] = {
      {"good name", With(Slots(name, sum), entry), name},
      {"a name that fills its slot", With(Slots(thirteen, sum), entry), thirteen},
      {"characters outside the BMP", With(Slots(nonBmp, sum), entry), nonBmp},
      {"bad checksum", With(Slots(name, 0xD5), entry), u""},
      {"wrong order", With(swapped, entry), u""},
      {"missing slot", With(threeSlots, entry), u""},
      {"first slot missing", With({Slots(name, sum)[1]}, entry), u""},
      {"a deleted slot", With(deletedSlot, entry), u""},
      {"a deleted entry", With(Slots(name, sum), deletedEntry), u""},
      {"an orphan slot before a whole run", With(orphanThenRun, entry), name},
      {"an orphan slot after the run", With(runThenOrphan, entry), u""},
      {"another entry inside the run", With(runBrokenByEntry, entry), u""},
      {"no slots", {entry}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.entries), c.expected) << c.what;
}

TEST(LongName, HowANameEnds) {
  const EntryBytes entry = ShortEntry("LONGFI~1TXT");
  // 0xFFFF right after the name instead of 0x0000 ends it as well.
  std::vector<EntryBytes> ffff = Slots(u"abc", 0xD4);
  ffff[0][7] = 0xFF;
  ffff[0][8] = 0xFF;
  // An end unit inside a slot that is not the name's last part breaks the run.
  std::vector<EntryBytes> early = Slots(u"Long file name.txt", 0xD4);
  early[1][3] = 0;
  early[1][4] = 0;
  std::vector<EntryBytes> earlyPad = Slots(u"Long file name.txt", 0xD4);
  earlyPad[1][30] = 0xFF;
  earlyPad[1][31] = 0xFF;
  // A last slot that holds nothing.
  std::vector<EntryBytes> empty = Slots(u"Exactly13.txt", 0xD4);
  EntryBytes blank = empty[0];
  blank[0] = 0x42;
  for (const std::size_t at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) blank[at] = blank[at + 1] = 0xFF;
  blank[1] = blank[2] = 0;
  empty[0][0] = 0x01;
  empty.insert(empty.begin(), blank);

  EXPECT_EQ(NameOf(With(ffff, entry)), u"abc");
  EXPECT_EQ(NameOf(With(early, entry)), u"");
  EXPECT_EQ(NameOf(With(earlyPad, entry)), u"");
  EXPECT_EQ(NameOf(With(empty, entry)), u"");
}

TEST(LongName, RefusedNames) {
  const EntryBytes entry = ShortEntry("LONGFI~1TXT");
  for (const std::u16string bad : {u"a/b", u"a\\b", u"..", u".", u" . ", u"tab\there", u"what?", u"a:b",
                                   u"lone \xD834 high", u"lone \xDD1E low", u"ends high \xD834"}) {
    EXPECT_EQ(NameOf(With(Slots(bad, 0xD4), entry)), u"") << std::string(bad.begin(), bad.end());
  }
  EXPECT_EQ(NameOf(With(Slots(u".profile", 0xD4), entry)), u".profile");
}

TEST(LongName, Utf8Form) {
  struct Case {
    std::u16string name;
    bool ok;
    std::string utf8;
  };
  const Case cases[] = {
      {u"plain.txt", true, "plain.txt"},
      {u"caf\u00e9 \u65e5\u672c", true, "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {u"\U0001F600", true, "\xf0\x9f\x98\x80"},
      {u"\uFFFD\u07FF\u0800", true, "\xef\xbf\xbd\xdf\xbf\xe0\xa0\x80"},
      {u"x\xD83D", false, ""},
      {u"\xDE00x", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(LongNameToUtf8(c.name, out), c.ok);
    EXPECT_EQ(out, c.utf8);
  }
}

}  // namespace
