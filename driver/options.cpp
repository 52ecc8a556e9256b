#include "driver/options.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/records.h"
#include "platform/dos.h"

namespace {

// Before any option: ask at an existing file, test for room, ask after an error, copy the
// attributes, list the root only, hold files for a batch close; recovered names begin with "$".
constexpr OptionRecord kDefaultOptions = {
    .OverwriteMode = OverwriteMode::Ask, .RenameWhenDiffers = 0,
    .CheckDiskFull = 1,                  .QueryOnError = 1,
    .CopyAttributes = 1,                 .Subdirectories = 0,
    .SingleDirectoryListing = 1,         .DirectoryTimes = 0,
    .QueryEveryFile = 0,                 .UndeleteMode = 0,
    .AskFirstChar = 0,                   .UndeleteOnly = 0,
    .DeferClose = 1,                     .DumpEntries = 0,
    .DeletedFirstChar = {'$', 0, 0},     .LongNames = 0,
};

// A source that starts with "/" is an option group; one that starts with "-" is one too,
// unless it holds a full stop somewhere (then it is a name such as "-s.x").
bool IsOptionGroup(std::string_view source) {
  if (source.empty()) return false;
  if (source[0] == '/') return true;
  return source[0] == '-' && source.find('.') == std::string_view::npos;
}

// A second positional argument is taken for a file specification rather than a
// destination when it names no drive and no directory, or when it holds a wildcard; "."
// alone is always the destination.
bool IsFileSpecNotDestination(std::string_view text) {
  if (text == ".") return false;
  const bool namesPlace = text.find(':') != std::string_view::npos || FindLastSeparator(text) != kNoSeparator;
  const bool wild = text.find_first_of("*?") != std::string_view::npos;
  return !namesPlace || wild;
}

void StoreArgument(std::string_view text) {
  if (Arguments.size() == 1 && IsFileSpecNotDestination(text)) Arguments.push_back({".", true});
  Arguments.push_back({std::string(text), false});
}

// Letters that set one flag of the record: to the letter's value, or to its opposite where
// the letter turns a default behaviour off.
struct FlagLetter {
  char Letter;
  std::uint8_t OptionRecord::*Field;
  bool TurnsOff;
};
constexpr FlagLetter kFlagLetters[] = {
    {'F', &OptionRecord::CheckDiskFull, true},    // no disk-full check
    {'Z', &OptionRecord::CopyAttributes, true},   // no attribute copy
    {'T', &OptionRecord::DirectoryTimes, false},  // time stamps of directories
    {'M', &OptionRecord::QueryEveryFile, false},  // a question for every file
    {'Q', &OptionRecord::QueryOnError, true},     // no question after an error
    {'W', &OptionRecord::DeferClose, true},       // close each file right after writing it
    {'V', &OptionRecord::DumpEntries, false},     // hex dumps in listings
    {'K', &OptionRecord::UndeleteOnly, false},    // deleted entries only
};

// Letters that choose a lasting overwrite mode; with "-" behind they choose asking again.
struct ModeLetter {
  char Letter;
  OverwriteMode Mode;
};
constexpr ModeLetter kModeLetters[] = {
    {'O', OverwriteMode::Overwrite},
    {'Y', OverwriteMode::Overwrite},
    {'N', OverwriteMode::Keep},
    {'U', OverwriteMode::Update},
    {'A', OverwriteMode::Update},
    {'R', OverwriteMode::Rename},
};

// The overwrite mode of a letter's value: `mode` for 1, asking for 0.
OverwriteMode ModeOrAsk(OverwriteMode mode, int value) { return value != 0 ? mode : OverwriteMode::Ask; }

// Applies a letter of the two tables; false when the letter is in neither.
bool ApplyTableLetter(std::uint8_t letter, std::string& group, std::size_t i) {
  for (const FlagLetter& flag : kFlagLetters) {
    if (flag.Letter != letter) continue;
    const int v = SwitchValue(group, i);
    Options.*flag.Field = static_cast<std::uint8_t>(flag.TurnsOff ? 1 - v : v);
    return true;
  }
  for (const ModeLetter& choice : kModeLetters) {
    if (choice.Letter != letter) continue;
    Options.OverwriteMode = ModeOrAsk(choice.Mode, SwitchValue(group, i));
    return true;
  }
  return false;
}

// Applies the letters of one option group; the group's first character is the "/" or "-".
void ScanOptionGroup(std::string& group) {
  for (std::size_t i = 1; i < group.size(); ++i) {
    const std::uint8_t letter = FoldAsciiLetter(static_cast<std::uint8_t>(group[i]));
    if (ApplyTableLetter(letter, group, i)) continue;
    switch (letter) {
      case ' ': case '\t': case '-': case '/':
        break;
      case '\r': case '\n': case '\x1a':
        return;  // only the first line of an option file counts
      case '!':
        ResetOptions();
        break;
      case 'E': {
        const int v = SwitchValue(group, i);
        Options.RenameWhenDiffers = static_cast<std::uint8_t>(v);
        Options.OverwriteMode = ModeOrAsk(OverwriteMode::Rename, v);
        break;
      }
      case 'S': {
        const int v = SwitchValue(group, i);
        Options.Subdirectories = static_cast<std::uint8_t>(v);
        Options.SingleDirectoryListing = static_cast<std::uint8_t>(1 - v);
        break;
      }
      case 'I': case 'D':
        Options.AskFirstChar = letter == 'I' ? 1 : 0;
        // An S right behind belongs to this letter: undelete subdirectories as well.
        if (i + 1 < group.size() && FoldAsciiLetter(static_cast<std::uint8_t>(group[i + 1])) == 'S') {
          ++i;
          Options.UndeleteMode = static_cast<std::uint8_t>(2 * SwitchValue(group, i));
        } else {
          Options.UndeleteMode = static_cast<std::uint8_t>(SwitchValue(group, i));
        }
        break;
      case 'C':
        // The next character, as typed, is the new first character of recovered names.
        if (i + 1 < group.size()) {
          const auto first = static_cast<std::uint8_t>(group[++i]);
          std::uint8_t second = 0;
          if (IsSjisLeadByte(first) && i + 1 < group.size()) second = static_cast<std::uint8_t>(group[++i]);
          Options.DeletedFirstChar[0] = first;
          Options.DeletedFirstChar[1] = second;
          Options.DeletedFirstChar[2] = 0;
        }
        break;
      default:
        ShowUsage();
    }
  }
}

// The option file's first line, or nothing. Leading blanks, tabs and line breaks are passed
// over, so an empty file or one that starts with a line break adds no argument in front of
// the command line's; a read that fails after the file opened adds nothing either.
std::optional<std::string> ReadOptionFile(std::string_view programPath) {
  const std::string name = OptionFileName(programPath);
  if (name.empty()) return std::nullopt;
  const DosHandle handle = DosOpenRead(name);
  if (handle == kNoHandle) return std::nullopt;
  std::array<std::uint8_t, kOptionFileLimit> buffer{};
  const std::int32_t count = DosRead(handle, buffer);
  DosClose(handle);
  if (count <= 0) return std::nullopt;

  std::string_view text(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
  text = text.substr(0, text.find('\0'));  // the file is read as a text; a zero byte ends it
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  text = text.substr(0, text.find_first_of("\r\n\x1a"));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A command-line word of "--" and a letter is a long option as a Linux user types it, never a
// group of option letters: "--overwrite" read letter by letter would turn on undelete.
bool IsLongOption(std::string_view word) {
  if (word.size() < 3 || word.substr(0, 2) != "--") return false;
  const std::uint8_t first = FoldAsciiLetter(static_cast<std::uint8_t>(word[2]));
  return first >= 'A' && first <= 'Z';  // "--", "---" and "--1" stay option groups
}

// The long options given, which the option letters ("/!" too) leave alone.
bool LongNamesGiven = false;

void HandleLongOption(std::string_view word) {
  if (!IsLongOption(word)) return;
  if (word == "--help") {
    PutText(UsageText);
    PutText(HostHelpText);
    EndProgram(0);
  }
  if (word == "--version") {
    PutLine(VersionText);
    PutLine(LicenceText);
    EndProgram(0);
  }
  if (word == "--long-names") {
    LongNamesGiven = true;
    return;
  }
  ShowUsage();
}

}  // namespace

void ResetOptions() { Options = kDefaultOptions; }

std::string OptionFileName(std::string_view programPath) {
  if (programPath.size() <= 4) return {};
  std::string name(programPath.substr(0, programPath.size() - 3));
  name += "opt";
  return name;
}

int SwitchValue(std::string& source, std::size_t position) {
  if (position + 1 < source.size() && source[position + 1] == '-') {
    source[position + 1] = ' ';
    return 0;
  }
  return 1;
}

void ParseOptions(std::span<const std::string> words) {
  LongNamesGiven = false;
  for (std::size_t i = 1; i < words.size(); ++i) HandleLongOption(words[i]);
  std::vector<std::string> sources;
  if (auto fileText = ReadOptionFile(words.empty() ? std::string_view() : std::string_view(words[0]))) {
    sources.push_back(std::move(*fileText));
  }
  // DOS has no empty variables (SET QXMCP= removes it), so an empty value counts as unset.
  if (auto variable = DosGetEnvironment(OptionVariable); variable && !variable->empty()) {
    sources.push_back(std::move(*variable));
  }
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (IsLongOption(words[i])) continue;
    if (words[i].size() > 1 && words[i][0] == '/' && DosHostPathExists(words[i])) {
      // The user meant the host path, most likely: it is still read as options.
      DosWriteErrorLine("qxmcp: " + words[i] + " is read as options; a host path is written Z:" + words[i]);
    }
    sources.push_back(words[i]);
  }

  Arguments.clear();
  for (std::string& source : sources) {
    if (IsOptionGroup(source)) {
      ScanOptionGroup(source);
    } else {
      StoreArgument(source);
    }
  }

  if (IsBadNameChar(Options.DeletedFirstChar[0])) {
    Options.DeletedFirstChar[0] = '?';
    Options.DeletedFirstChar[1] = 0;
  }
  if (Options.UndeleteMode == 0) Options.UndeleteOnly = 0;  // K works only with D or I
  Options.LongNames = LongNamesGiven ? 1 : 0;
}

void ApplyCommandLetter() {
  if (Arguments.empty()) return;
  const std::uint8_t letter =
      Arguments[0].Text.empty() ? 0 : FoldAsciiLetter(static_cast<std::uint8_t>(Arguments[0].Text[0]));

  // The image name is the first argument behind the letter that the parser did not insert.
  std::size_t image = 1;
  while (image < Arguments.size() && Arguments[image].Placeholder) ++image;

  std::vector<ArgumentSlot> rewritten;
  rewritten.push_back({image < Arguments.size() ? Arguments[image].Text : std::string(), false});
  for (std::size_t k = image + 1; k < Arguments.size(); ++k) {
    const std::string& text = Arguments[k].Text;
    if (k == image + 1 && !text.empty() && IsFileSpecNotDestination(text)) rewritten.push_back({".", true});
    rewritten.push_back({text, false});
  }
  Arguments = std::move(rewritten);

  switch (letter) {
    case 'L':
      Arguments.resize(1);
      break;
    case 'V':
      Options.SingleDirectoryListing = 0;
      Arguments.resize(1);
      break;
    case 'X':
    case 'E':
      if (letter == 'X') Options.Subdirectories = 1;
      if (ArgumentText(2).empty()) {
        Arguments.resize(2);
        Arguments[1] = {".", false};
      }
      if (ArgumentText(3).empty()) {
        Arguments.resize(3);
        Arguments[2] = {"*.*", false};
      }
      break;
    default:
      // No such command: the search for an empty name finds no image and ends the run.
      Arguments[0].Text.clear();
      break;
  }
}

void ShowUsage() {
  PutText(UsageText);
  EndProgram(kUsageStatus);
}
