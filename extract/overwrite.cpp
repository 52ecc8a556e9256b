#include "extract/overwrite.h"

#include <cstdio>
#include <string>

#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/queries.h"
#include "console/records.h"
#include "extract/extracted_entry.h"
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

// The end of a decision to write: the disk test, then how the file is written (under
// `numbered` when it was given a numbered name).
OverwriteDecision Written(Decision decision, const DosFindData& existing, std::optional<NumberedName> numbered = {}) {
  const std::string_view name = numbered ? numbered->FullName : DecodedEntry.FullName;
  if (!CheckFreeSpace(name, DecodedEntry.FileSize, decision == Decision::Overwrite, existing.Size))
    return {WriteDecision::Skip, {}};
  if (decision != Decision::Overwrite) return {WriteDecision::New, std::move(numbered)};
  // A protected file is replaced as if its protection were gone; the old file itself is not
  // touched, so that it stays as it was when the copy fails.
  return {(existing.Attributes & kProtectingAttributes) != 0 ? WriteDecision::ReplaceProtected : WriteDecision::Replace,
          {}};
}

// Shows the existing file above the image's file and sets OverwriteMode by the key.
void AskOverwrite(DirEntry entry, const DosFindData& existing) {
  PutText("\n");
  PrintPaddedName(DecodedEntry);
  PrintEntryDetails(existing.Attributes, existing.Size, existing.Date, existing.Time);
  PutText(Localized(kArrowText));
  PrintEntryDetails(EntryAttributes(entry), DecodedEntry.FileSize, EntryDate(entry), EntryTime(entry));
  PutText(Localized(kOverwriteQuestion));

  OverwriteMode& mode = Options.OverwriteMode;
  switch (FoldAsciiLetter(DosReadKey())) {
    case 'Y': case 'O': mode = OverwriteMode::Ask; break;
    case 'N': mode = OverwriteMode::AskedKeep; break;
    case 'U': mode = OverwriteMode::AskedUpdate; break;
    case 'R': mode = OverwriteMode::AskedRename; break;
    case 'E': mode = OverwriteMode::AskedRename; Options.RenameWhenDiffers = 1; break;
    case kKeyCtrlY: case kKeyCtrlO: mode = OverwriteMode::Overwrite; break;
    case kKeyCtrlN: mode = OverwriteMode::Keep; break;
    case 'A': case kKeyCtrlA: case kKeyCtrlU: mode = OverwriteMode::Update; break;
    case kKeyCtrlR: mode = OverwriteMode::Rename; break;
    case kKeyCtrlE: mode = OverwriteMode::Rename; Options.RenameWhenDiffers = 1; break;
    case kKeyTab: mode = LastingForm(mode); break;  // the last answer, now for every file
    case kKeyCtrlC: InterruptQuestion();
    default: mode = OverwriteMode::AskedKeep; break;  // Enter, Escape and every other key keep this file
  }
  if (IsLasting(mode)) PutText("+");
  PutLine(AnswerWord(mode));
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

// The decision for an existing file: the question (which shows the file and sets the mode),
// keep, update by date, a numbered name or replace, then the disk test. `named`: its dotted
// name is printed already, and is printed again only after a question.
OverwriteDecision DecideExisting(DirEntry entry, const DosFindData& existing, bool named) {
  Decision decision = Decision::Overwrite;
  std::optional<NumberedName> numbered;
  const bool ask = !IsLasting(Options.OverwriteMode);
  if (ask) AskOverwrite(entry, existing);
  if (ask || !named) PrintDottedName(DecodedEntry, false);
  // A one-time answer treats this file as its lasting form treats every file.
  const OverwriteMode treatment = LastingForm(Options.OverwriteMode);
  if (treatment == OverwriteMode::Rename) {
    if (Options.RenameWhenDiffers == 1 && existing.Date == EntryDate(entry) && existing.Time == EntryTime(entry) &&
        existing.Size == DecodedEntry.FileSize) {
      decision = Decision::Skip;
    } else {
      numbered = FindNumberedName(DecodedEntry.PaddedName);
      if (numbered) PutFormat("(.%s) ", numbered->PaddedExt.c_str());
      decision = numbered ? Decision::New : Decision::Skip;
    }
  }
  if (treatment == OverwriteMode::Update && ExistingIsNotOlder(entry, existing)) {
    PutText(Localized(kNewestText));
    decision = Decision::Skip;
  }
  if (treatment == OverwriteMode::Keep || decision == Decision::Skip) {
    PutLine(Localized(kExistsText));
    return {WriteDecision::Skip, {}};
  }
  return Written(decision, existing, std::move(numbered));
}

}  // namespace

OverwriteDecision DecideOverwrite(DirEntry entry) {
  // Such a name is handed straight on; its create fails with message (7). Other names that
  // the create will refuse (a forbidden byte) meet the test and the questions as any name.
  if (SkipsExistenceTest(DecodedEntry.FullName)) {
    PrintDottedName(DecodedEntry, false);
    return {WriteDecision::New, {}};
  }

  DosFindData existing;
  if (DosFindFirst(DecodedEntry.FullName, kExistingFileMask, existing)) return DecideExisting(entry, existing, false);
  PrintDottedName(DecodedEntry, false);
  if (Options.QueryEveryFile != 0) {
    // An entry accepted at the first-character prompt is not asked again; only a question
    // that was shown ends the name's line.
    const bool asked = Options.QueryEveryFile != 2;
    if (!AskEveryFile()) return {WriteDecision::Skip, {}};
    if (asked) PrintDottedName(DecodedEntry, false);  // the dots of the copy follow the name on a fresh line
  }
  return Written(Decision::New, existing);
}

OverwriteDecision DecideForTakenName(DirEntry entry, const DosFindData& existing) {
  return DecideExisting(entry, existing, true);
}

std::optional<NumberedName> FindNumberedName(std::string_view paddedName) {
  std::string stem(paddedName);
  StripTrailingSpaces(stem);
  for (unsigned n = 0; n < 1000; ++n) {
    char number[4];
    std::snprintf(number, sizeof number, "%03u", n);
    NumberedName name{number, stem + "." + number};
    // Hidden and system files, and directories, count as taken.
    if (!DosGetAttributes(name.FullName)) return name;
  }
  return std::nullopt;
}
