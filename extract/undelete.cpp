#include "extract/undelete.h"

#include "common/records.h"
#include "image/fat_table.h"
#include "image/geometry.h"

namespace {

// Free means a FAT entry of 0 within the data area; a cluster above LastCluster is never
// looked up and counts as in use, so such a file is judged unrecoverable.
bool IsFreeCluster(std::uint32_t cluster) { return cluster <= LastCluster && FatTable[cluster] == 0; }

}  // namespace

std::uint8_t UndeleteEntry(DirEntry entry) {
  // Each deleted entry is judged against the FAT as loaded, never against a chain rebuilt
  // for an earlier entry.
  FatTable = SavedFatTable;
  std::uint8_t ok = 1;
  std::uint32_t cluster = EntryFirstCluster(entry);

  if (cluster != 0) {
    // A first cluster in use or marked means the data has been overwritten.
    if (ImageComplete == 0 || !IsFreeCluster(cluster)) ok = 0;
    if (EntryAttributes(entry) & AttrDirectory) {
      if (Options.UndeleteMode != 2) return ok;
      if (ok) FatTable[cluster] = 0xFFF;  // a recovered subdirectory is one cluster long
    }
  }

  // The data is taken to lie in consecutive free clusters from the first one on.
  const std::uint32_t size = EntryFileSize(entry);
  if (size != 0 && cluster != 0) {
    const std::uint32_t following = (size - 1) / ImageGeometry.ClusterSize;
    for (std::uint32_t i = 0; i < following && ok; ++i) {
      if (!IsFreeCluster(cluster + 1)) {
        ok = 0;
      } else {
        FatTable[cluster] = static_cast<std::uint16_t>(cluster + 1);
        ++cluster;
      }
    }
    if (ok) FatTable[cluster] = 0xFFF;
  }
  return ok;
}
