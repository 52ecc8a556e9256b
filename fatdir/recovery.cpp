#include "fatdir/recovery.h"

#include "common/attributes.h"
#include "image/fat_table.h"
#include "image/loaded.h"

RecoveryVerdict JudgeRecovery(DirEntry entry) {
  const std::uint16_t first = EntryFirstCluster(entry);
  const bool directory = (EntryAttributes(entry) & AttrDirectory) != 0;
  const std::uint32_t size = EntryFileSize(entry);
  // Cluster 0 holds no data: only an empty file starts there.
  if (first == 0) return {!directory && size == 0, {0, 0}};
  // A first cluster in use or marked means the data has been overwritten.
  if (Image.Complete == 0 || !IsFreeInLoadedFat(first)) return {false, {first, 0}};
  if (directory) return {true, {first, 1}};
  if (size == 0) return {true, {first, 0}};
  const std::uint32_t count = (size - 1) / Image.Geometry.ClusterSize + 1;
  for (std::uint32_t i = 1; i < count; ++i) {
    if (!IsFreeInLoadedFat(first + i)) return {false, {first, 0}};
  }
  return {true, {first, static_cast<std::uint16_t>(count)}};
}
