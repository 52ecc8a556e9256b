// The entry being extracted, decoded: the extraction walk alone writes it, for each entry of
// a directory, again after undelete has given the entry its first character, and with the
// numbered name the overwrite policy gives it; the output is made under its FullName.
#pragma once

#include "fatdir/dir_entry.h"

inline DecodedEntryRecord DecodedEntry;
