// The overwrite policy: whether the current entry is written and under which name, when a
// file of its name may already stand in the current directory. Asks the overwrite question
// (whose lasting answers change Options.OverwriteMode and Options.RenameWhenDiffers), finds
// numbered names, runs the disk-full test and prints the start of the file's console line.
#pragma once

#include <cstdint>

#include "fatdir/dir_entry.h"

// Whether and how the entry, decoded in DecodedEntry, is written under DecodedEntry.FullName
// (which a numbered name may have changed). Reads Options.OverwriteMode, RenameWhenDiffers
// and QueryEveryFile, which the questions may change. 0: skip it; 1: write it as a new file;
// 2: replace the existing file; 3: replace it though it is protected (read-only, hidden or
// system), as clearing its attributes allows.
std::uint8_t DecideOverwrite(DirEntry entry);

struct DosFindData;

// The same decision for an entry whose create found its name taken by `existing`, a file that
// the existence test did not see (made meanwhile, or the same name to the file system under
// another spelling): decided on as any existing file, its dotted name printed already.
std::uint8_t DecideForTakenName(DirEntry entry, const DosFindData& existing);

// Sets DecodedEntry's PaddedExt and FullName to the first free name NAME.000 to NAME.999,
// NAME being its PaddedName without the blanks. 1: FullName is free; 0: every numbered name
// is taken.
std::uint8_t FindNumberedName();
