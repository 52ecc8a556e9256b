// Undelete in an extraction: a deleted entry judged recoverable (fatdir/recovery) gets the
// new first character of its name (the default of option C, or one typed at the prompt).
// Changes the entry in its directory buffer, and through the prompt the options
// DeletedFirstChar, AskFirstChar and QueryEveryFile; prints the entry as DecodedEntry holds it.
#pragma once

#include <optional>

#include "fatdir/dir_entry.h"
#include "fatdir/recovery.h"

// A recoverable entry gets its first character back in its directory buffer, and the
// run of clusters its data lies in is returned for the copy; one that cannot be recovered is
// reported with message (9) and stays deleted (nullopt). A subdirectory is recovered only
// when Options.UndeleteMode is 2; else nothing is printed or changed, and it stays deleted.
std::optional<ClusterRun> UndeleteEntry(DirEntry entry);

// Asks for the first character of a recovered name and leaves it in DeletedFirstChar.
void PromptFirstChar();
