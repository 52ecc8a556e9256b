// The entry being extracted, decoded: the extraction walk sets it for each entry of a
// directory, undelete gives it the recovered name and the overwrite policy a numbered one,
// and the output is made under its FullName.
#pragma once

#include "fatdir/dir_entry.h"

inline DecodedEntryRecord DecodedEntry;
