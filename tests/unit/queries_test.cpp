// The console questions: keys come through a pipe on standard input, each question runs in
// a child process whose standard output is captured, and the printed bytes, the answer
// (as exit status or printed after the question) and the flags are checked.
#include "console/queries.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/unit/platform_test_support.h"
#include "tests/unit/test_support.h"

#include "console/console.h"
#include "console/records.h"
#include "driver/options.h"
#include "platform/dos.h"

namespace {

constexpr std::string_view kPrompt = "[Yes/No/All(yes)] ";
// \nエラー(2)が発生していますが、続けますか  with CR LF
constexpr std::string_view kContinue2 =
    "\r\n\x83G\x83\x89\x81[(2)\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x82\xaa\x81"
    "A\x91\xb1\x82\xaf\x82\xdc\x82\xb7\x82\xa9 ";
constexpr std::string_view kInterruptMark = "<interrupt>";

// Stands in for the driver's handler: marks the output and ends as it does.
void TestInterruptHandler() {
  PutText(kInterruptMark);
  DosExit(254);
}

// Runs `body` in a child with `keys` as the whole of standard input (its end acts as
// Ctrl-C) and standard output captured. `body` ends the program itself.
ChildResult RunWithKeys(std::string_view keys, void (*body)()) {
  return RunChild(
      [body] {
        ResetOptions();
        ExitStatus = 0;
        DosSetInterruptHandler(TestInterruptHandler);
        body();
        DosExit(250);
      },
      keys);
}

// Asks once with a set flag; exits with the answer after printing the flag.
void AskOnce() {
  std::uint8_t flag = 1;
  const bool yes = AskYesNoAll(flag);
  PutFormat("|flag=%u", flag);
  DosExit(yes ? 1 : 0);
}

struct KeyCase {
  const char* name;
  std::string keys;
  int status;
  std::string output;
};

std::string Prompted(std::string_view rest) { return std::string(kPrompt) + std::string(rest); }

TEST(AskYesNoAll, KeysAndAnswers) {
  const KeyCase cases[] = {
      {"Y", "Y", 1, Prompted("Yes\r\n|flag=1")},
      {"lower-case y", "y", 1, Prompted("Yes\r\n|flag=1")},
      {"N", "N", 0, Prompted("No\r\n|flag=1")},
      {"lower-case n", "n", 0, Prompted("No\r\n|flag=1")},
      {"A: plus, Yes, flag cleared", "A", 1, Prompted("+Yes\r\n|flag=0")},
      {"lower-case a", "a", 1, Prompted("+Yes\r\n|flag=0")},
      {"Ctrl-Y acts as A", "\x19", 1, Prompted("+Yes\r\n|flag=0")},
      {"Enter is No", "\r", 0, Prompted("No\r\n|flag=1")},
      {"Escape is No", "\x1b", 0, Prompted("No\r\n|flag=1")},
      {"other letter is No", "x", 0, Prompted("No\r\n|flag=1")},
      {"Shift-JIS lead byte is No", "\x82\xa0", 0, Prompted("No\r\n|flag=1")},
      {"one key only is read", "ny", 0, Prompted("No\r\n|flag=1")},
      {"Ctrl-C: line end, then the interrupt", "\x03", 254, Prompted("\r\n<interrupt>")},
      {"end of input acts as Ctrl-C", "", 254, Prompted("\r\n<interrupt>")},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult run = RunWithKeys(c.keys, AskOnce);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Output, c.output);
  }
}

TEST(AskEveryFile, AnsweredEntryCountsAsYesOnceThenAsksAgain) {
  const ChildResult run = RunWithKeys("n", [] {
    Options.QueryEveryFile = 2;
    const std::uint8_t first = AskEveryFile();
    PutFormat("first=%u state=%u|", first, Options.QueryEveryFile);
    const std::uint8_t second = AskEveryFile();
    PutFormat("|second=%u state=%u", second, Options.QueryEveryFile);
    DosExit(0);
  });
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output, "first=1 state=1|" + Prompted("No\r\n|second=0 state=1"));
}

TEST(AskEveryFile, AllStopsTheQuestions) {
  const ChildResult run = RunWithKeys("a", [] {
    Options.QueryEveryFile = 1;
    const std::uint8_t answer = AskEveryFile();
    PutFormat("|answer=%u state=%u", answer, Options.QueryEveryFile);
    DosExit(0);
  });
  EXPECT_EQ(run.Output, Prompted("+Yes\r\n|answer=1 state=0"));
}

// Asks the continue question after error 2; exits 100 when it returns.
void ContinueAfterError2() {
  ExitStatus = 2;
  AskContinueAfterError();
  PutFormat("|status=%u query=%u", ExitStatus, Options.QueryOnError);
  DosExit(100);
}

TEST(AskContinueAfterError, Answers) {
  const KeyCase cases[] = {
      {"No ends with the status shown", "n", 2, std::string(kContinue2) + Prompted("No\r\n")},
      {"Enter is No", "\r", 2, std::string(kContinue2) + Prompted("No\r\n")},
      {"Yes clears the status and keeps asking", "y", 100,
       std::string(kContinue2) + Prompted("Yes\r\n|status=0 query=1")},
      {"All clears the status and the question", "A", 100,
       std::string(kContinue2) + Prompted("+Yes\r\n|status=0 query=0")},
      {"Ctrl-C ends with 254", "\x03", 254, std::string(kContinue2) + Prompted("\r\n<interrupt>")},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult run = RunWithKeys(c.keys, ContinueAfterError2);
    EXPECT_EQ(run.Status, c.status);
    EXPECT_EQ(run.Output, c.output);
  }
}

TEST(AskContinueAfterError, NoEndsWithTheStatusItShows) {
  const ChildResult run = RunWithKeys("n", [] {
    ExitStatus = 9;
    AskContinueAfterError();
    DosExit(100);
  });
  EXPECT_EQ(run.Status, 9);
  EXPECT_NE(run.Output.find("(9)"), std::string::npos);
}

}  // namespace
