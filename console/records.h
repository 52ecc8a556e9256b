// The run's shared records: the option record, the positional arguments and the exit
// status. Defined in records.cpp; filled by the option parser and changed later only where
// the program says so (answers to questions, the command letter, undelete's prompt, and the
// driver's whole tree for an extraction without file specifications).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a file that already stands under the name to be written is treated. The first four
// ask at every such file and hold the answer given there last, which treats that one file;
// the other four are lasting and ask no more. The values are those of the 8-bit option byte.
enum class OverwriteMode : std::uint8_t {
  Ask = 0,          // ask; before any answer and after Yes: overwrite this file
  AskedKeep = 1,    // ask; the last answer was No: keep this file
  AskedUpdate = 2,  // ask; the last answer was Update: write this file only when it is newer
  AskedRename = 3,  // ask; the last answer was Rename: write this file under a numbered name
  Overwrite = 4,    // overwrite every file, without asking
  Keep = 5,         // keep every existing file
  Update = 6,       // write only what is newer than the existing file
  Rename = 7,       // write every file under a numbered name
};

// True for the four modes that no longer ask.
constexpr bool IsLasting(OverwriteMode mode) {
  switch (mode) {
    case OverwriteMode::Overwrite:
    case OverwriteMode::Keep:
    case OverwriteMode::Update:
    case OverwriteMode::Rename:
      return true;
    default:
      return false;
  }
}

// The lasting mode that treats a file as `mode` does: a one-time answer made to hold for
// every file; a lasting mode is its own.
constexpr OverwriteMode LastingForm(OverwriteMode mode) {
  switch (mode) {
    case OverwriteMode::Ask:
      return OverwriteMode::Overwrite;
    case OverwriteMode::AskedKeep:
      return OverwriteMode::Keep;
    case OverwriteMode::AskedUpdate:
      return OverwriteMode::Update;
    case OverwriteMode::AskedRename:
      return OverwriteMode::Rename;
    default:
      return mode;
  }
}

struct OptionRecord {
  ::OverwriteMode OverwriteMode;        // as the options and the overwrite question set it
  std::uint8_t RenameWhenDiffers;       // flag
  std::uint8_t CheckDiskFull;           // flag
  std::uint8_t QueryOnError;            // flag
  std::uint8_t CopyAttributes;          // flag
  std::uint8_t Subdirectories;          // flag: extraction recreates subdirectories
  std::uint8_t SingleDirectoryListing;  // flag: a listing shows the root only
  std::uint8_t DirectoryTimes;          // flag
  std::uint8_t QueryEveryFile;          // 0 off, 1 ask, 2 already answered for this entry
  std::uint8_t UndeleteMode;            // 0 off, 1 files, 2 files and subdirectories
  std::uint8_t AskFirstChar;            // flag
  std::uint8_t UndeleteOnly;            // flag
  std::uint8_t DeferClose;              // flag
  std::uint8_t DumpEntries;             // flag
  std::uint8_t DeletedFirstChar[3];     // one byte or a Shift-JIS pair, then 0
  std::uint8_t LongNames;               // flag: --long-names, kept through "/!"
};

extern OptionRecord Options;

// One positional argument. A placeholder is the "." that the parser inserts as destination;
// it reads as "." but the command letter skips it.
struct ArgumentSlot {
  std::string Text;
  bool Placeholder = false;
};

// Slot 1 is Arguments[0]; the end of the vector is the end mark.
extern std::vector<ArgumentSlot> Arguments;

// The text of a slot numbered from 1; an absent slot reads as the empty text.
std::string_view ArgumentText(std::size_t slot);

inline std::string_view ImageSpec() { return ArgumentText(1); }
inline std::string_view Destination() { return ArgumentText(2); }

// The status the program returns at its normal end; non-fatal errors set it.
extern std::uint8_t ExitStatus;
