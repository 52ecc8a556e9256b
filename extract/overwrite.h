// The overwrite policy: whether the current entry is written and under which name, when a
// file of its name may already stand in the current directory. Asks the overwrite question
// (whose lasting answers change Options.OverwriteMode and Options.RenameWhenDiffers), finds
// numbered names, runs the disk-full test and prints the start of the file's console line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/output_files.h"
#include "fatdir/dir_entry.h"

// A numbered name that the policy gives a file in place of its own: NAME.000 to NAME.999.
struct NumberedName {
  std::string PaddedExt;  // the number, "000" to "999", in place of the extension
  std::string FullName;   // NAME.number
};

// What the policy decided: how the file is written, and the numbered name it is written
// under when it was given one (else under the entry's FullName).
struct OverwriteDecision {
  WriteDecision Write;
  std::optional<NumberedName> Numbered;
};

// Whether and how the entry, decoded in DecodedEntry, is written under DecodedEntry.FullName
// or a numbered name. Reads Options.OverwriteMode, RenameWhenDiffers and QueryEveryFile,
// which the questions may change. A protected file is replaced as clearing its attributes
// allows.
OverwriteDecision DecideOverwrite(DirEntry entry);

struct DosFindData;

// The same decision for an entry whose create found its name taken by `existing`, a file that
// the existence test did not see (made meanwhile, or the same name to the file system under
// another spelling): decided on as any existing file, its dotted name printed already.
OverwriteDecision DecideForTakenName(DirEntry entry, const DosFindData& existing);

// The first free name NAME.000 to NAME.999, NAME being `paddedName` without its trailing
// blanks; none when every numbered name is taken.
std::optional<NumberedName> FindNumberedName(std::string_view paddedName);
