// The console questions shared by the driver, the extraction walk, the overwrite policy and
// undelete: Yes/No/All, the per-file question and the continue question after an error.
// Owns the table of answer words. Reads keys through the DOS layer (DosReadKey), prints
// through the console routines, and for Ctrl-C raises the interrupt signal; changes
// `Options.QueryOnError`, `Options.QueryEveryFile` and `ExitStatus` as answered.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The words printed for an answer; the questions here print Yes or No, the overwrite
// question all four.
inline constexpr std::array<std::string_view, 4> AnswerWords = {"Yes", "No", "Update", "Rename"};
inline constexpr std::size_t kAnswerYes = 0;
inline constexpr std::size_t kAnswerNo = 1;

// The key code that Ctrl-C arrives as.
inline constexpr std::uint8_t kKeyCtrlC = 0x03;

// Asks "[Yes/No/All(yes)] " and reads one key. All (A or Ctrl-Y) answers Yes and sets
// `flag` to 0, so the question is not asked again. Ctrl-C raises the interrupt signal.
// 1: Yes, 0: No.
std::uint8_t AskYesNoAll(std::uint8_t& flag);

// The per-file question (option M). An entry already answered at the first-character
// prompt (QueryEveryFile 2) counts as Yes without asking. 1: Yes, 0: No.
std::uint8_t AskEveryFile();

// Asks whether to go on after an error; No ends the program with `ExitStatus`, Yes clears
// it and returns.
void AskContinueAfterError();
