// The overwrite policy: whether the current entry is written and under which name, when a
// file of its name may already stand in the current directory. Asks the overwrite question
// (whose lasting answers change Options.OverwriteMode and Options.RenameWhenDiffers), finds
// numbered names, runs the disk-full test and prints the start of the file's console line.
#pragma once

#include "extract/output_files.h"
#include "fatdir/dir_entry.h"

// Whether and how the entry, decoded in DecodedEntry, is written under DecodedEntry.FullName
// (which a numbered name may have changed). Reads Options.OverwriteMode, RenameWhenDiffers
// and QueryEveryFile, which the questions may change. A protected file is replaced as
// clearing its attributes allows.
WriteDecision DecideOverwrite(DirEntry entry);

struct DosFindData;

// The same decision for an entry whose create found its name taken by `existing`, a file that
// the existence test did not see (made meanwhile, or the same name to the file system under
// another spelling): decided on as any existing file, its dotted name printed already.
WriteDecision DecideForTakenName(DirEntry entry, const DosFindData& existing);

// Sets DecodedEntry's PaddedExt and FullName to the first free name NAME.000 to NAME.999,
// NAME being its PaddedName without the blanks. True when FullName is free, false when every
// numbered name is taken.
bool FindNumberedName();
