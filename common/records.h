// The run's shared records: the option record, the positional arguments and the exit
// status. Defined in records.cpp; filled by the option parser and changed later only where
// the program says so (answers to questions, the command letter, undelete's prompt).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct OptionRecord {
  std::uint8_t OverwriteMode;           // 0 ask, 1-3 last answer, 4 overwrite, 5 keep, 6 update, 7 rename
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
