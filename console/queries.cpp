#include "console/queries.h"

#include <string>

#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/records.h"
#include "platform/dos.h"

namespace {

// \nエラー(%d)が発生していますが、続けますか
constexpr std::string_view kContinueQuestion =
    "\n\x83G\x83\x89\x81[(%d)\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x82\xaa\x81"
    "A\x91\xb1\x82\xaf\x82\xdc\x82\xb7\x82\xa9 ";

}  // namespace

void InterruptQuestion() {
  PutText("\n");
  DosRaiseInterrupt();
}

bool AskYesNoAll(std::uint8_t& flag) {
  PutText("[Yes/No/All(yes)] ");
  const std::uint8_t key = FoldAsciiLetter(DosReadKey());
  bool yes = false;
  switch (key) {
    case 'Y':
      yes = true;
      break;
    case 'A':
    case kKeyCtrlY:
      flag = 0;
      PutText("+");
      yes = true;
      break;
    case kKeyCtrlC:
      InterruptQuestion();
    default:
      break;  // N, Enter, Escape and every other key answer No
  }
  PutLine(AnswerWords[yes ? kAnswerYes : kAnswerNo]);
  return yes;
}

bool AskEveryFile() {
  if (Options.QueryEveryFile == 2) {
    Options.QueryEveryFile = 1;
    return true;
  }
  return AskYesNoAll(Options.QueryEveryFile);
}

void AskContinueAfterError() {
  // The status goes in for "%d" by hand: a translated text is never a format.
  std::string question(Localized(kContinueQuestion));
  if (const std::size_t mark = question.find("%d"); mark != std::string::npos) {
    question.replace(mark, 2, std::to_string(ExitStatus));
  }
  PutText(question);
  if (!AskYesNoAll(Options.QueryOnError)) EndProgram(ExitStatus);
  ExitStatus = 0;
}
