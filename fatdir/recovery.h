// Whether a deleted entry can be recovered: its data taken to lie in free consecutive
// clusters of the FAT as loaded from its first cluster on. The judgment reads the FAT and
// the entry and changes nothing; the listing prints it, the extraction copies the run it
// finds, the catalogue records it.
#pragma once

#include <cstdint>

#include "fatdir/dir_entry.h"

// Consecutive clusters from First on; Count 0 for a file of no data.
struct ClusterRun {
  std::uint16_t First = 0;
  std::uint16_t Count = 0;
};

struct RecoveryVerdict {
  bool Recoverable = false;
  ClusterRun Run;  // the recovered data, when Recoverable
};

// Judged only on a complete image (Image.Complete): a file of size S needs the clusters its
// size takes to be free from its first one on; an empty file is recoverable at cluster 0 or
// at a free first cluster. A subdirectory's first cluster alone is judged, and recovered as
// one cluster (Options.UndeleteMode 2 walks it).
RecoveryVerdict JudgeRecovery(DirEntry entry);
