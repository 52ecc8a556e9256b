#include "extract/extract_walk.h"

#include <optional>
#include <string>

#include "console/console.h"
#include "console/messages.h"
#include "console/queries.h"
#include "console/records.h"
#include "extract/extracted_entry.h"
#include "extract/finish.h"
#include "extract/output_files.h"
#include "extract/overwrite.h"
#include "extract/undelete.h"
#include "fatdir/dir_entry.h"
#include "fatdir/dir_walk.h"
#include "fatdir/listing.h"
#include "platform/dos.h"

namespace {

constexpr std::size_t kFirstFileSpecSlot = 3;

// The image path of the directory being extracted, in one buffer that each level extends
// by its child's name and cuts back on return (memory in proportion to the depth).
std::string ExtractPath;

void ExtractLevel(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::size_t length);

void PrintHeading(std::size_t length) { PrintDirectoryHeading(std::string_view(ExtractPath).substr(0, length)); }

bool HasFileSpecs() { return !ArgumentText(kFirstFileSpecSlot).empty(); }

// Whether any file specification matches the current entry; every one is tried.
bool MatchesAnyFileSpec() {
  bool matched = false;
  for (std::size_t slot = kFirstFileSpecSlot; slot <= Arguments.size(); ++slot) {
    if (MatchFileSpec(ArgumentText(slot), DecodedEntry)) matched = true;
  }
  return matched;
}

// How many times a file's name may turn out taken at its create before it is given up.
constexpr int kCreateTries = 8;

// The name the entry is made under on the host: its long name (UTF-8, empty when it has
// none) where the host can take it, else its 8.3 name.
std::string OutputName(std::string_view longName) {
  if (!longName.empty()) {
    if (std::optional<std::string> text = DosLongNameText(longName)) return std::move(*text);
  }
  return DecodedEntry.FullName;
}

// `recovered`: the clusters of a recovered entry's data; else the entry's chain is copied.
void ExtractFile(DirEntry entry, std::string_view longName, std::optional<ClusterRun> recovered) {
  DecodedEntry.FullName = OutputName(longName);
  // While flattening, a name met a second time must find the first file finished.
  CloseHeldFileNamed(DecodedEntry.FullName);
  OverwriteDecision decision = DecideOverwrite(entry);
  // The create is the last word on whether a name is free: a file found there then exists,
  // and is decided on as any existing file (asked about, kept, updated, numbered, replaced).
  for (int tries = 1;; ++tries) {
    if (decision.Write == WriteDecision::Skip) return;
    if (decision.Numbered) {
      // From here on the entry is this file: shown, made and finished under the number.
      DecodedEntry.PaddedExt = std::move(decision.Numbered->PaddedExt);
      DecodedEntry.FullName = std::move(decision.Numbered->FullName);
    }
    DosFindData taken;
    const OutputOpen opened = OpenOutputFile(DecodedEntry.FullName, decision.Write, taken);
    if (opened == OutputOpen::Open) break;
    if (opened == OutputOpen::NotCreated) return;
    if (tries == kCreateTries) {
      ReportWriteFailed(DosHostPathOf(DecodedEntry.FullName));
      return;
    }
    decision = DecideForTakenName(entry, taken);
  }
  CopyFileData(entry, recovered);
  FinishOutputFile(entry, DecodedEntry.FullName);
  PutText("\n");  // ends the line of the name and the dots
}

void ExtractSubdirectory(DirEntry entry, std::size_t length, std::string_view longName) {
  if (!DecodedEntry.FullName.empty() && DecodedEntry.FullName[0] == '?') {
    // A recovered subdirectory given "?" as its first character: no such name can be made.
    PrintDottedName(DecodedEntry, true);
    ReportWriteFailed(DosHostPathOf(DecodedEntry.FullName));
    return;
  }
  if (Options.QueryEveryFile != 0) {
    if (Options.QueryEveryFile != 2) PrintDottedName(DecodedEntry, true);
    if (!AskEveryFile()) return;
  }
  // The whole chain is tested before anything of the subdirectory is made.
  SubdirectoryBuffer child = ReadSubdirectory(entry);
  if (child.Bytes == nullptr) return;  // its clusters have been walked already

  // The headings show the image's own path; the host's directory may bear the long name.
  const std::string name = DecodedEntry.FullName;
  const std::string hostName = OutputName(longName);
  DirectoryStamp stamp;
  if (Options.Subdirectories == 1) stamp = MakeOutputDirectory(entry, hostName);
  ExtractPath.resize(length);
  ExtractPath += name;
  ExtractPath += '\\';
  ExtractLevel(child.View(), child.Sectors, ExtractPath.size());
  if (Options.Subdirectories == 1) {
    // Failing to come back would write the rest of the walk into the wrong directory.
    if (!DosChangeDirectory("..")) ReportBadDirectory();
    RestampDirectory(hostName, stamp);
  }
  PutText("\n");
  PrintHeading(length);
  FreeSubdirectory(child);
}

// One entry of a directory being extracted, already decoded.
void ExtractEntry(DirEntry entry, std::size_t length, bool specs, std::string_view longName) {
  // Matched before undelete may give the entry a new first character.
  const bool matched = MatchesAnyFileSpec();
  EntryClass kind = ClassifyEntry(entry);
  if (Options.UndeleteOnly == 1 && !kind.Deleted) return;
  // Volume labels and long-name slots are neither files nor directories: never written, so
  // a deleted one is not recovered (nor its first character asked for) either.
  if (kind.Kind == EntryKind::Slot || kind.Kind == EntryKind::Label) return;
  std::optional<ClusterRun> recovered;
  if (kind.Deleted && Options.UndeleteMode != 0 && (!specs || matched)) {
    recovered = UndeleteEntry(entry);
    // With the first character it was given.
    kind = ClassifyEntry(entry);
    if (recovered) DecodedEntry = DecodeEntry(entry);
  }
  if (kind.Deleted) return;  // not recovered: never written
  if (kind.Kind == EntryKind::Dot) return;  // "." and "..", and any name that begins with a dot
  if (kind.Kind == EntryKind::Directory) {
    ExtractSubdirectory(entry, length, longName);
    return;
  }
  if (specs && !matched) return;
  ExtractFile(entry, longName, recovered);
}

void ExtractLevel(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::size_t length) {
  PutText("\n");
  PrintHeading(length);
  const bool specs = HasFileSpecs();
  const std::size_t end = DirectoryScanBytes(buffer, sectors);
  LongNameGathering gathering;  // one per level: a subdirectory is walked in the middle of its parent
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(buffer, offset);
    if (ClassifyEntry(entry).Kind == EntryKind::End) break;
    const std::string longName = EntryLongName(gathering, entry);
    DecodedEntry = DecodeEntry(entry);
    ExtractEntry(entry, length, specs, longName);
  }
}

}  // namespace

void ExtractDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path) {
  ExtractPath.assign(path);
  ExtractLevel(buffer, sectors, ExtractPath.size());
}
