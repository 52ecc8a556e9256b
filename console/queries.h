// The console questions shared by the driver, the extraction walk, the overwrite policy and
// undelete: Yes/No/All, the per-file question and the continue question after an error, the
// codes of the keys that every question reads, and what Ctrl-C does at any of them. Owns the
// table of answer words. Reads keys through the DOS layer (DosReadKey), prints through the
// console routines, and for Ctrl-C raises the interrupt signal; changes
// `Options.QueryOnError`, `Options.QueryEveryFile` and `ExitStatus` as answered.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/records.h"

// The words printed for an answer; the questions here print Yes or No, the overwrite
// question all four.
inline constexpr std::array<std::string_view, 4> AnswerWords = {"Yes", "No", "Update", "Rename"};
inline constexpr std::size_t kAnswerYes = 0;
inline constexpr std::size_t kAnswerNo = 1;
inline constexpr std::size_t kAnswerUpdate = 2;
inline constexpr std::size_t kAnswerRename = 3;

// The codes that keys arrive as from DosReadKey.
inline constexpr std::uint8_t kKeyCtrlA = 0x01;
inline constexpr std::uint8_t kKeyCtrlC = 0x03;
inline constexpr std::uint8_t kKeyCtrlE = 0x05;
inline constexpr std::uint8_t kKeyBackspace = 0x08;
inline constexpr std::uint8_t kKeyTab = 0x09;
inline constexpr std::uint8_t kKeyEnter = 0x0D;
inline constexpr std::uint8_t kKeyCtrlN = 0x0E;
inline constexpr std::uint8_t kKeyCtrlO = 0x0F;
inline constexpr std::uint8_t kKeyCtrlR = 0x12;
inline constexpr std::uint8_t kKeyCtrlU = 0x15;
inline constexpr std::uint8_t kKeyCtrlY = 0x19;
inline constexpr std::uint8_t kKeyEscape = 0x1B;

// The word that the overwrite question prints for the treatment of `mode`: Yes, No, Update
// or Rename, whether the mode is lasting or not.
constexpr std::string_view AnswerWord(OverwriteMode mode) {
  switch (LastingForm(mode)) {
    case OverwriteMode::Keep:
      return AnswerWords[kAnswerNo];
    case OverwriteMode::Update:
      return AnswerWords[kAnswerUpdate];
    case OverwriteMode::Rename:
      return AnswerWords[kAnswerRename];
    default:
      return AnswerWords[kAnswerYes];
  }
}

// Ctrl-C at a question: ends the question's line and raises the interrupt signal, whose
// handler ends the program.
[[noreturn]] void InterruptQuestion();

// Asks "[Yes/No/All(yes)] " and reads one key. All (A or Ctrl-Y) answers Yes and sets
// `flag` to 0, so the question is not asked again. Ctrl-C raises the interrupt signal.
// True for Yes, false for No.
bool AskYesNoAll(std::uint8_t& flag);

// The per-file question (option M). An entry already answered at the first-character
// prompt (QueryEveryFile 2) counts as Yes without asking. True for Yes, false for No.
bool AskEveryFile();

// Asks whether to go on after an error; No ends the program with `ExitStatus`, Yes clears
// it and returns.
void AskContinueAfterError();
