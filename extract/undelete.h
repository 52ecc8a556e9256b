// Undelete: whether a deleted entry's data still lies in free consecutive clusters, the
// chain rebuilt into FatTable for the copy, and, in an extraction, the new first character
// of its name (the default of option C, or one typed at the prompt). Changes FatTable, the
// entry in its directory buffer, DecodedEntry, and through the prompt the options
// DeletedFirstChar, AskFirstChar and QueryEveryFile.
#pragma once

#include <cstdint>

#include "fatdir/dir_entry.h"

// During a listing (no destination argument): 1 when the deleted entry can be recovered, 0
// when not; prints nothing. During an extraction a recoverable entry gets its first character
// back (and DecodedEntry its new name); one that cannot be recovered is reported with message
// (9) and stays deleted. Judged against SavedFatTable up to LastCluster, and only on a complete
// image (Image.Complete). A subdirectory is recovered only when Options.UndeleteMode is 2; else
// its first cluster alone is judged, and nothing is printed or changed.
std::uint8_t UndeleteEntry(DirEntry entry);

// Asks for the first character of a recovered name and leaves it in DeletedFirstChar.
void PromptFirstChar();
