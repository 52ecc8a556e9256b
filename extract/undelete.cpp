#include "extract/undelete.h"

#include <array>
#include <string_view>

#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/queries.h"
#include "console/records.h"
#include "extract/extracted_entry.h"
#include "fatdir/listing.h"
#include "platform/dos.h"

namespace {

// 先頭の 1文字を入力してください.
constexpr std::string_view kPromptText =
    "\x90\xe6\x93\xaa\x82\xcc 1\x95\xb6\x8e\x9a\x82\xf0\x93\xfc\x97\xcd\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3"
    "\x82\xa2. ";

std::string_view FirstCharText() {
  const auto* text = reinterpret_cast<const char*>(Options.DeletedFirstChar);
  return std::string_view(text, text[0] == 0 ? 0 : text[1] == 0 ? 1 : 2);
}

void SetFirstChar(std::uint8_t first, std::uint8_t second) {
  Options.DeletedFirstChar[0] = first;
  Options.DeletedFirstChar[1] = second;
  Options.DeletedFirstChar[2] = 0;
}

}  // namespace

std::optional<ClusterRun> UndeleteEntry(DirEntry entry) {
  const bool directory = (EntryAttributes(entry) & AttrDirectory) != 0;
  if (directory && Options.UndeleteMode != 2) return std::nullopt;
  const RecoveryVerdict verdict = JudgeRecovery(entry);
  const bool ok = verdict.Recoverable;

  if (Options.AskFirstChar == 1 || !ok) PrintDottedName(DecodedEntry, directory);
  if (!ok) {
    ReportBadCluster();
    return std::nullopt;
  }
  if (Options.AskFirstChar == 1) PromptFirstChar();

  const std::uint8_t first = Options.DeletedFirstChar[0];
  // A name that really begins with 0xE5 is stored as 0x05, so that it does not read as deleted.
  entry[0] = first == DeletedMark ? RealE5Mark : first;
  if (IsSjisLeadByte(first)) {
    entry[1] = Options.DeletedFirstChar[1];  // a double-byte first character takes two bytes
  } else if (entry[1] == 0x5C) {
    // A backslash here was the second half of a double-byte character that stood first; a
    // name holds no backslash of its own.
    entry[1] = first;
  }
  return verdict.Run;
}

void PromptFirstChar() {
  PutText(Localized(kPromptText));
  const std::array<std::uint8_t, 3> previous = {Options.DeletedFirstChar[0], Options.DeletedFirstChar[1],
                                                Options.DeletedFirstChar[2]};
  for (;;) {
    const std::uint8_t key = DosReadKey();
    if (key == kKeyCtrlC) InterruptQuestion();
    if (key == kKeyEscape) {
      PutText("Canceled");
      SetFirstChar('?', 0);
      break;
    }
    if (key == kKeyTab) {
      Options.AskFirstChar = 0;  // the rest of the run recovers without asking
      PutText(FirstCharText());
      break;
    }
    if (IsBadNameChar(key)) continue;  // controls, the blank and what DOS forbids in names

    const std::uint8_t first = FoldAsciiLetter(key);
    SetFirstChar(first, IsSjisLeadByte(first) ? DosReadKey() : 0);
    PutText(FirstCharText());

    // The character waits for Enter; Escape, Backspace and Ctrl-C take it back.
    bool accepted = false;
    for (;;) {
      const std::uint8_t next = DosReadKey();
      if (next == kKeyEnter) {
        if (Options.QueryEveryFile != 0) Options.QueryEveryFile = 2;
        accepted = true;
        break;
      }
      if (next == kKeyEscape || next == kKeyBackspace || next == kKeyCtrlC) {
        const int columns = IsSjisLeadByte(first) ? 2 : 1;
        for (int i = 0; i < columns; ++i) PutText("\b \b");
        SetFirstChar(previous[0], previous[1]);
        break;
      }
    }
    if (accepted) break;
  }
  PutText("\n");
}
