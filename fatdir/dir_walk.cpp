#include "fatdir/dir_walk.h"

#include <bitset>
#include <string>

#include "console/messages.h"
#include "console/records.h"
#include "fatdir/listing.h"
#include "fatdir/recovery.h"
#include "image/addressing.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/loaded.h"
#include "platform/dos.h"

namespace {

// The clusters of the directories on the walk path, from the root's child down to the one
// being walked (the root itself has none). A subdirectory whose chain reaches one of them
// would be entered again and again, so it is a bad FAT like a cluster linking to itself.
std::bitset<4096> WalkedClusters;

// The clusters of every subdirectory read for the current image. In a sound FAT each
// directory has clusters of its own; a second entry leading into clusters already read
// (cross-linked directories, or deleted ones that reused a cluster) is listed as an entry
// but not read and walked again, so that crafted links cannot make the walk repeat itself
// without end: every cluster is read at most once.
std::bitset<4096> ReadClusters;

// The path of the directory being walked, in one buffer that each level extends by its
// child's name and cuts back on return, so that a deep tree costs memory in proportion to
// its depth, not to the square of it.
std::string WalkPath;

// Lists the directory whose path is the first `length` bytes of WalkPath, then walks its
// subdirectories.
void WalkLevel(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::size_t length) {
  // The whole directory is listed before any of its subdirectories is read.
  ListDirectory(buffer, sectors, std::string_view(WalkPath).substr(0, length));
  const std::size_t end = DirectoryScanBytes(buffer, sectors);
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(buffer, offset);
    const EntryClass kind = ClassifyEntry(entry);
    if (kind.Kind == EntryKind::End) break;
    // Neither "." and ".." (nor any name that begins with a dot), the label and the long-name
    // slots, nor files are entered; a deleted subdirectory only when it can be recovered.
    if (kind.Kind != EntryKind::Directory) continue;
    if (kind.Deleted && !(Options.UndeleteMode == 2 && JudgeRecovery(entry).Recoverable)) continue;
    SubdirectoryBuffer child = ReadSubdirectory(entry);
    if (child.Bytes == nullptr) continue;  // its clusters have been walked already
    WalkPath.resize(length);
    WalkPath += DecodeEntry(entry).FullName;
    WalkPath += '\\';
    WalkLevel(child.View(), child.Sectors, WalkPath.size());
    FreeSubdirectory(child);
  }
}

}  // namespace

void WalkDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path) {
  WalkPath.assign(path);
  WalkLevel(buffer, sectors, WalkPath.size());
}

SubdirectoryBuffer ReadSubdirectory(DirEntry entry) {
  const std::uint16_t first = EntryFirstCluster(entry);
  // The whole chain is walked under its guard (range, self-link, loop) before any is read;
  // a chain that runs into a directory of the walk path is a bad FAT as well.
  SubdirectoryBuffer directory;
  const std::uint16_t count = CountChain(first, FatTable, &directory.Clusters);
  for (const std::uint16_t cluster : directory.Clusters) {
    if (WalkedClusters.test(cluster)) ReportBadFat(ImagePath);
  }
  for (const std::uint16_t walked : directory.Clusters) {
    if (ReadClusters.test(walked)) {
      directory.Clusters.clear();
      return directory;
    }
  }
  for (const std::uint16_t walked : directory.Clusters) {
    WalkedClusters.set(walked);
    ReadClusters.set(walked);
  }

  const std::uint32_t clusterSize = Image.Geometry.ClusterSize;
  directory.Size = static_cast<std::uint32_t>(count) * clusterSize;
  directory.Sectors = static_cast<std::uint16_t>(count * Image.Geometry.SectorsPerCluster);
  directory.Bytes = DosAllocate(directory.Size);  // zero-filled
  if (directory.Bytes == nullptr) ReportNoMemory();
  const std::span<std::uint8_t> bytes = directory.View();
  for (std::uint16_t i = 0; i < count; ++i)
    ReadClusterRun(directory.Clusters[i], 1, bytes.subspan(static_cast<std::size_t>(i) * clusterSize, clusterSize));
  return directory;
}

void ResetDirectoryWalk() {
  WalkedClusters.reset();
  ReadClusters.reset();
}

void FreeSubdirectory(SubdirectoryBuffer& directory) {
  for (const std::uint16_t walked : directory.Clusters) WalkedClusters.reset(walked);
  directory.Clusters.clear();
  if (directory.Bytes != nullptr) DosFree(directory.Bytes);
  directory.Bytes = nullptr;
  directory.Size = 0;
  directory.Sectors = 0;
}
