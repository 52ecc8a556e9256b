// Undelete: whether a deleted entry's data still lies in free consecutive clusters, the
// chain rebuilt into FatTable for the copy, and the new first character of its name.
#pragma once

#include <cstdint>

#include "fatdir/dir_entry.h"

// During a listing: 1 when the deleted entry can be recovered, 0 when not; prints nothing.
std::uint8_t UndeleteEntry(DirEntry entry);
