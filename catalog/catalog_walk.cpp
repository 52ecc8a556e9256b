#include "catalog/catalog_walk.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "catalog/digests.h"
#include "catalog/disk_sectors.h"
#include "common/messages.h"
#include "common/records.h"
#include "fatdir/dir_entry.h"
#include "fatdir/long_name.h"
#include "fatdir/recovery.h"
#include "image/fat_table.h"
#include "image/loaded.h"
#include "platform/dos.h"

bool CatalogZeroBadRanges = false;

namespace {

// The record of the image being catalogued.
ImageRecord* Catalogued = nullptr;
// Clusters of every directory read for this image, and of those on the walk's path.
std::bitset<kFatEntries> ReadClusters;
std::bitset<kFatEntries> PathClusters;

std::uint32_t ClusterFirstSector(std::uint16_t cluster) {
  const GeometryRecord& g = Image.Geometry;
  return g.ReservedSectors + std::uint32_t{g.FatCopies} * g.FatSectors + g.RootDirSectors +
         std::uint32_t{cluster - 2u} * g.SectorsPerCluster;
}

// What following one chain gave.
struct ChainOutcome {
  std::uint32_t Length = 0;  // bytes an extraction writes
  std::uint32_t Good = 0;    // of them, in good sectors
  std::vector<std::pair<std::uint32_t, std::uint32_t>> BadRanges;
  bool Broken = false;  // the chain broke the FAT's rules (a loop, a link out of the data area)
  std::vector<std::uint16_t> Clusters;
};

void AddBadRange(ChainOutcome& outcome, std::uint32_t offset, std::uint32_t length) {
  if (length == 0) return;
  auto& ranges = outcome.BadRanges;
  if (!ranges.empty() && ranges.back().first + ranges.back().second == offset) {
    ranges.back().second += length;
  } else {
    ranges.emplace_back(offset, length);
  }
}

// Follows the chain from `first` through `fat` as CopyFileData copies a file of `size` bytes
// (every cluster whole but the last, which holds the rest), or, with `whole`, every cluster
// whole as a directory is read. Each piece of a sector goes to `piece` with whether it is
// good; `digest` adds the bytes to the digests begun.
template <typename Piece>
ChainOutcome FollowChain(std::uint16_t first, std::uint32_t size, std::span<const std::uint16_t> fat, bool whole,
                         Piece piece) {
  ChainOutcome outcome;
  if (size == 0 && !whole) return outcome;
  const GeometryRecord& g = Image.Geometry;
  const std::uint32_t clusterSize = g.ClusterSize;
  const std::span<const std::uint8_t> disk = DiskBytes();
  ChainGuard guard;
  std::uint16_t k = first;
  for (;;) {
    if (!PassChainCluster(guard, k, fat)) {
      outcome.Broken = true;
      break;
    }
    outcome.Clusters.push_back(k);
    const std::uint16_t next = fat[k];
    const bool ends = EndsChain(next);
    std::uint32_t bytes = ends && !whole ? (size - 1) % clusterSize + 1 : clusterSize;
    const std::uint32_t sector = ClusterFirstSector(k);
    for (std::uint32_t s = 0; bytes > 0; ++s) {
      const std::uint32_t length = std::min<std::uint32_t>(bytes, g.SectorSize);
      const std::size_t at = std::size_t{sector + s} * g.SectorSize;
      const bool good = DiskSectorState(sector + s) == SectorState::Good && at + length <= disk.size();
      piece(good ? disk.subspan(at, length) : std::span<const std::uint8_t>(), length, good);
      if (good) {
        outcome.Good += length;
      } else {
        AddBadRange(outcome, outcome.Length, length);
      }
      outcome.Length += length;
      bytes -= length;
    }
    if (ends) break;
    k = next;
  }
  if (outcome.Broken && !whole && size > outcome.Length) AddBadRange(outcome, outcome.Length, size - outcome.Length);
  return outcome;
}

FileStatus StatusOf(const ChainOutcome& outcome) {
  if (outcome.BadRanges.empty() && !outcome.Broken) return FileStatus::Complete;
  return outcome.Good == 0 ? FileStatus::Lost : FileStatus::Partial;
}

void NoteChainErrors(const ChainOutcome& outcome) {
  if (outcome.Broken) NoteImageError(*Catalogued, kBadFatStatus);
  if (outcome.Good < outcome.Length) NoteImageError(*Catalogued, kReadErrorStatus);
}

// The file's bytes along its chain into the record: status, bad ranges and digests.
void FillFileData(FileRecord& record, std::span<const std::uint16_t> fat) {
  BeginDigests();
  const ChainOutcome outcome =
      FollowChain(record.FirstCluster, record.Size, fat, false,
                  [](std::span<const std::uint8_t> bytes, std::uint32_t length, bool good) {
                    if (good) {
                      AddDigestBytes(bytes);
                    } else {
                      AddDigestZeros(length);
                    }
                  });
  const DigestResult digests = EndDigests();
  NoteChainErrors(outcome);
  record.Status = StatusOf(outcome);
  record.BadRanges = outcome.BadRanges;
  if (record.Status == FileStatus::Complete || (CatalogZeroBadRanges && !outcome.Broken)) record.Digests = digests;
}

// A directory's bytes, whole clusters along its chain (sectors not good as zeros).
ChainOutcome ReadDirectory(std::uint16_t first, std::span<const std::uint16_t> fat, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  return FollowChain(first, 0, fat, true, [&bytes](std::span<const std::uint8_t> piece, std::uint32_t length, bool good) {
    if (good) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    } else {
      bytes.insert(bytes.end(), length, 0);
    }
  });
}

// The stored name bytes of an entry: the name, and a dot and the extension when it has one,
// the blanks that pad them left out; a first byte 05 is E5, as DOS reads it.
std::string StoredName(DirEntry entry) {
  std::string name(reinterpret_cast<const char*>(entry.data()), 8);
  std::string ext(reinterpret_cast<const char*>(entry.data()) + 8, 3);
  if (static_cast<std::uint8_t>(name[0]) == RealE5Mark) name[0] = static_cast<char>(DeletedMark);
  StripTrailingSpaces(name);
  StripTrailingSpaces(ext);
  if (!ext.empty()) name += '.' + ext;
  return name;
}

// The path of the directory being walked, in UTF-8 and as stored name bytes in hexadecimal,
// each in one buffer that a level extends by its child's name and cuts back on return, so
// that a deep tree costs memory in proportion to its depth; a level's prefix is the first
// bytes of each.
std::string PathText;
std::string PathHex;

struct WalkPrefix {
  std::size_t Text = 0;
  std::size_t Hex = 0;
};

std::string_view TextPrefix(const WalkPrefix& prefix) { return std::string_view(PathText).substr(0, prefix.Text); }
std::string_view HexPrefix(const WalkPrefix& prefix) { return std::string_view(PathHex).substr(0, prefix.Hex); }

std::string HexOfName(const std::string& name) {
  return HexText(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// The FAT with a recovered entry's run linked in, so that its data is followed as the chain
// of a live entry is; the FAT itself stays as loaded.
std::array<std::uint16_t, kFatEntries> RecoveredFat;
std::span<const std::uint16_t> FatWithRun(const ClusterRun& run) {
  RecoveredFat = FatTable;
  for (std::uint32_t k = run.First; k + 1 < std::uint32_t{run.First} + run.Count; ++k)
    RecoveredFat[k] = static_cast<std::uint16_t>(k + 1);
  if (run.Count > 0) RecoveredFat[run.First + run.Count - 1u] = 0xFFF;
  return RecoveredFat;
}

bool IsListed(DirEntry entry) {
  const EntryKind kind = ClassifyEntry(entry).Kind;
  return kind == EntryKind::Directory || kind == EntryKind::File;
}

void WriteEntry(DirEntry entry, const WalkPrefix& prefix, std::u16string_view longName) {
  FileRecord record;
  if (std::string name; !longName.empty() && LongNameToUtf8(longName, name)) record.LongName = name;
  record.Path = TextPrefix(prefix);
  record.Path += DosTextAsUtf8(DecodeEntry(entry).FullName);
  record.PathSjis = HexPrefix(prefix);
  record.PathSjis += HexOfName(StoredName(entry));
  record.Attributes = EntryAttributes(entry);
  record.Directory = (record.Attributes & AttrDirectory) != 0;
  record.Size = EntryFileSize(entry);
  record.Date = EntryDate(entry);
  record.Time = EntryTime(entry);
  record.FirstCluster = EntryFirstCluster(entry);
  record.Deleted = entry[0] == DeletedMark;
  RecoveryVerdict verdict;
  if (record.Deleted) {
    ++Catalogued->Deleted;
    verdict = JudgeRecovery(entry);
    record.Recoverable = verdict.Recoverable;
  } else if (record.Directory) {
    ++Catalogued->Directories;
  } else {
    ++Catalogued->Files;
  }
  const std::span<const std::uint16_t> fat = record.Deleted ? FatWithRun(verdict.Run) : std::span<const std::uint16_t>(FatTable);
  if (record.Deleted && !*record.Recoverable) {
    record.Status = FileStatus::Lost;
    if (record.Size > 0 && !record.Directory) record.BadRanges.emplace_back(0, record.Size);
  } else if (record.Directory) {
    std::vector<std::uint8_t> bytes;
    const ChainOutcome outcome = ReadDirectory(record.FirstCluster, fat, bytes);
    record.Status = StatusOf(outcome);
    record.BadRanges = outcome.BadRanges;
  } else {
    FillFileData(record, fat);
  }
  WriteFileRecord(record);
}

void WalkLevel(std::span<std::uint8_t> buffer, std::uint16_t sectors, const WalkPrefix& prefix) {
  const std::size_t end = DirectoryScanBytes(buffer, sectors);
  LongNameGathering gathering;
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(buffer, offset);
    if (entry[0] == EndOfDirectory) break;
    const std::u16string longName = GatherLongName(gathering, entry);
    if (IsListed(entry)) WriteEntry(entry, prefix, longName);
  }
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(buffer, offset);
    if (entry[0] == EndOfDirectory) break;
    if (!IsListed(entry) || (EntryAttributes(entry) & AttrDirectory) == 0) continue;
    const bool deleted = entry[0] == DeletedMark;
    // A deleted subdirectory is walked when it can be recovered: its first cluster alone.
    const RecoveryVerdict verdict = deleted ? JudgeRecovery(entry) : RecoveryVerdict{};
    if (deleted && !verdict.Recoverable) continue;
    std::vector<std::uint8_t> bytes;
    const ChainOutcome outcome = ReadDirectory(EntryFirstCluster(entry), deleted ? FatWithRun(verdict.Run) : std::span<const std::uint16_t>(FatTable), bytes);
    NoteChainErrors(outcome);
    const auto onPath = [](std::uint16_t c) { return PathClusters.test(c); };
    const auto read = [](std::uint16_t c) { return ReadClusters.test(c); };
    if (std::any_of(outcome.Clusters.begin(), outcome.Clusters.end(), onPath)) {
      NoteImageError(*Catalogued, kBadFatStatus);  // a directory that contains itself
      continue;
    }
    if (outcome.Clusters.empty() || std::any_of(outcome.Clusters.begin(), outcome.Clusters.end(), read)) continue;
    for (const std::uint16_t c : outcome.Clusters) {
      ReadClusters.set(c);
      PathClusters.set(c);
    }
    PathText.resize(prefix.Text);
    PathText += DosTextAsUtf8(DecodeEntry(entry).FullName);
    PathText += '/';
    PathHex.resize(prefix.Hex);
    PathHex += HexOfName(StoredName(entry));
    PathHex += "2f";
    const WalkPrefix child = {PathText.size(), PathHex.size()};
    const auto count = static_cast<std::uint16_t>(bytes.size() / Image.Geometry.SectorSize);
    WalkLevel(bytes, count, child);
    for (const std::uint16_t c : outcome.Clusters) PathClusters.reset(c);
  }
}

}  // namespace

void NoteImageError(ImageRecord& image, std::uint8_t number) {
  if (std::find(image.Errors.begin(), image.Errors.end(), number) == image.Errors.end()) image.Errors.push_back(number);
}

void CatalogDirectories(ImageRecord& image) {
  Catalogued = &image;
  ReadClusters.reset();
  PathClusters.reset();
  // Deleted entries are judged as the listing with undelete of files and subdirectories does.
  Options.UndeleteMode = 2;
  PathText.clear();
  PathHex.clear();
  WalkLevel(RootDirBuffer, Image.Geometry.RootDirSectors, {});
  Catalogued = nullptr;
}
