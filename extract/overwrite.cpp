#include "extract/overwrite.h"

#include <cstdio>
#include <string>

#include "common/console.h"
#include "common/messages.h"
#include "common/records.h"
#include "common/sjis.h"
#include "driver/queries.h"
#include "extract/output_files.h"
#include "fatdir/listing.h"
#include "platform/dos.h"

namespace {

// Ordinary, read-only, hidden and system files are found; directories and labels are not.
constexpr std::uint8_t kExistingFileMask = 0x27;
constexpr std::uint8_t kProtectingAttributes = 0x07;  // read-only, hidden, system

// "     →      ": as wide as the padded name and extension above it.
constexpr std::string_view kArrowText = "     \x81\xa8      ";
// 書き換えてもいいですか [Yes/No/Update/Rename/All(update)]
constexpr std::string_view kOverwriteQuestion =
    "\x8f\x91\x82\xab\x8a\xb7\x82\xa6\x82\xc4\x82\xe0\x82\xa2\x82\xa2\x82\xc5\x82\xb7\x82\xa9 "
    "[Yes/No/Update/Rename/All(update)] ";
// 最新の
constexpr std::string_view kNewestText = "\x8d\xc5\x90V\x82\xcc";
// ファイルが存在
constexpr std::string_view kExistsText = "\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x91\xb6\x8d\xdd";

enum class Decision : std::uint8_t { New, Overwrite, Skip };

constexpr std::uint8_t UpperAscii(std::uint8_t key) {
  return (key >= 'a' && key <= 'z') ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

// Shows the existing file above the image's file and sets OverwriteMode by the key.
void AskOverwrite(DirEntry entry, const DosFindData& existing) {
  PutText("\n");
  PrintPaddedName();
  PrintEntryDetails(entry, existing.Attributes, existing.Size, existing.Date, existing.Time);
  PutText(Localized(kArrowText));
  PrintEntryDetails(entry, EntryAttributes(entry), DecodedEntry.FileSize, EntryDate(entry), EntryTime(entry));
  PutText(Localized(kOverwriteQuestion));

  std::uint8_t& mode = Options.OverwriteMode;
  switch (UpperAscii(DosReadKey())) {
    case 'Y': case 'O': mode = 0; break;
    case 'N': mode = 1; break;
    case 'U': mode = 2; break;
    case 'R': mode = 3; break;
    case 'E': mode = 3; Options.RenameWhenDiffers = 1; break;
    case 0x19: case 0x0F: mode = 4; break;            // Ctrl-Y, Ctrl-O: overwrite all
    case 0x0E: mode = 5; break;                       // Ctrl-N: keep all
    case 'A': case 0x01: case 0x15: mode = 6; break;  // A, Ctrl-A, Ctrl-U: update all
    case 0x12: mode = 7; break;                       // Ctrl-R: rename all
    case 0x05: mode = 7; Options.RenameWhenDiffers = 1; break;  // Ctrl-E
    case 0x09: mode = static_cast<std::uint8_t>(mode + 4); break;  // Tab: the last answer, for all
    case kKeyCtrlC:
      PutText("\n");
      DosRaiseInterrupt();
    default: mode = 1; break;  // Enter, Escape and every other key keep this file
  }
  if (mode > 3) PutText("+");
  PutLine(AnswerWords[mode % 4]);
}

// The existing file is not older when its date is later, or the same with a time as late.
bool ExistingIsNotOlder(DirEntry entry, const DosFindData& existing) {
  const std::uint16_t date = EntryDate(entry);
  return existing.Date > date || (existing.Date == date && existing.Time >= EntryTime(entry));
}

// A name that is never looked up: "*" and "?" (a "?" given as recovered first character),
// and a name that would address another place (a separator, a drive colon, "." or "..").
bool SkipsExistenceTest(std::string_view name) {
  return name.empty() || name == "." || name == ".." || FindLastSeparator(name) != kNoSeparator ||
         name.find_first_of("*?:") != std::string_view::npos;
}

}  // namespace

std::uint8_t DecideOverwrite(DirEntry entry) {
  // Such a name is handed straight on; its create fails with message (7). Other names that
  // the create will refuse (a forbidden byte) meet the test and the questions as any name.
  if (SkipsExistenceTest(DecodedEntry.FullName)) {
    PrintDottedName(0);
    return 1;
  }

  DosFindData existing;
  Decision decision = Decision::New;
  if (!DosFindFirst(DecodedEntry.FullName, kExistingFileMask, existing)) {
    PrintDottedName(0);
    if (Options.QueryEveryFile != 0) {
      // An entry accepted at the first-character prompt is not asked again; only a question
      // that was shown ends the name's line.
      const bool asked = Options.QueryEveryFile != 2;
      if (!AskEveryFile()) return 0;
      if (asked) PrintDottedName(0);  // the dots of the copy follow the name on a fresh line
    }
  } else {
    if (Options.OverwriteMode < 4) AskOverwrite(entry, existing);
    PrintDottedName(0);
    const std::uint8_t mode = Options.OverwriteMode;
    if (mode == 3 || mode == 7) {
      if (Options.RenameWhenDiffers == 1 && existing.Date == EntryDate(entry) && existing.Time == EntryTime(entry) &&
          existing.Size == DecodedEntry.FileSize) {
        decision = Decision::Skip;
      } else if (FindNumberedName()) {
        PutFormat("(.%s) ", DecodedEntry.PaddedExt.c_str());
      } else {
        decision = Decision::Skip;
      }
    } else {
      decision = Decision::Overwrite;
    }
    if ((mode == 2 || mode == 6) && ExistingIsNotOlder(entry, existing)) {
      PutText(Localized(kNewestText));
      decision = Decision::Skip;
    }
    if (mode == 1 || mode == 5 || decision == Decision::Skip) {
      PutLine(Localized(kExistsText));
      return 0;
    }
  }

  if (!CheckFreeSpace(decision == Decision::Overwrite, existing.Size)) return 0;
  if (decision != Decision::Overwrite) return 1;
  // A protected file is replaced as if its protection were gone; the old file itself is not
  // touched, so that it stays as it was when the copy fails.
  return (existing.Attributes & kProtectingAttributes) != 0 ? 3 : 2;
}

std::uint8_t FindNumberedName() {
  std::string stem = DecodedEntry.PaddedName;
  StripTrailingSpaces(stem);
  for (unsigned n = 0; n < 1000; ++n) {
    char number[4];
    std::snprintf(number, sizeof number, "%03u", n);
    DecodedEntry.PaddedExt = number;
    DecodedEntry.FullName = stem + "." + number;
    // Hidden and system files, and directories, count as taken.
    if (!DosGetAttributes(DecodedEntry.FullName)) return 1;
  }
  return 0;
}
