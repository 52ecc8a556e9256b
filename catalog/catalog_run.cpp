/*
 * Runs the catalogue from the command line's words to the exit status. RunCatalog settles the
 * options, then sends each argument through the folder walk or the wildcard search, and both put
 * one name at a time in ImagePath and call CatalogImage. That function hashes the file, loads and
 * decodes it, has CatalogDirectories write the file records, and ends in FinishImage, which writes
 * the image's own record. The loaded image, its handle and its FAT are global, so images go
 * strictly one after another and each begins with the resets. A damaged or refused image only sets
 * AnyDamaged, and the run goes on.
 */
#include "catalog/catalog_run.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "catalog/catalog_records.h"
#include "catalog/catalog_walk.h"
#include "catalog/digests.h"
#include "catalog/disk_sectors.h"
#include "common/attributes.h"
#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/records.h"
#include "driver/options.h"
#include "fatdir/dir_walk.h"
#include "fatdir/listing.h"
#include "image/boot_area.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/forms.h"
#include "image/loaded.h"
#include "platform/dos.h"

namespace {

constexpr std::string_view kCatalogWord = "--catalog";
constexpr std::string_view kZeroFillWord = "--zero-fill";

bool AnyDamaged = false;

// Bytes of the image file read at a time for its digests.
std::array<std::uint8_t, 256 * 1024> FileChunk;

std::string FormName() {
  switch (Image.Form) {
    case ImageForm::Raw:
      return "raw";
    case ImageForm::LeadingHeader:
      return "raw+header";
    case ImageForm::Headered:
      return "headered";
    case ImageForm::Dim:
      return "dim";
    case ImageForm::Fdi:
      return "fdi";
    case ImageForm::Dip:
      return "dip";
    case ImageForm::D88:
      return "d88";
    case ImageForm::Nfd:
      return "nfd";
    case ImageForm::Imd:
      return "imd";
    case ImageForm::TeleDisk:
      return "td0";
    case ImageForm::CopyQm:
      return "cqm";
    case ImageForm::Hfe:
      return "hfe";
    case ImageForm::Fdd:
      return "fdd";
  }
  return "raw";
}

// The digests and size of the image file as stored, read from its start to its end; none for
// a file that does not end within the 32-bit positions the reads take (no disk is that large).
void FileDigests(ImageRecord& image) {
  BeginDigests();
  std::uint32_t size = 0;
  for (;;) {
    // Leaves FileSize and FileDigests unset when another whole chunk could carry the position past
    // 32 bits. The limit is 4294967295 - 262144 = 4294705151, so 16383 full chunks, 4294705152
    // bytes, are already too many.
    if (size > UINT32_MAX - FileChunk.size()) return;
    const std::int32_t got = DosReadAt(ImageHandle, size, FileChunk);
    if (got <= 0) break;
    AddDigestBytes(std::span(FileChunk).first(static_cast<std::size_t>(got)));
    size += static_cast<std::uint32_t>(got);
  }
  image.FileDigests = EndDigests();
  image.FileSize = size;
}

std::string SerialText(std::uint32_t serial) {
  const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
                                             static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)};
  return HexText(std::span(bytes).first(2)) + "-" + HexText(std::span(bytes).subspan(2));
}

std::uint32_t FreeBytes() {
  std::uint32_t clusters = 0;
  // Data clusters are numbered from 2, and an entry of 0 marks a free one. With 713 free clusters
  // of 1024 bytes the result is 730112.
  for (std::uint32_t k = 2; k <= LastCluster; ++k) clusters += FatTable[k] == 0 ? 1 : 0;
  return clusters * Image.Geometry.ClusterSize;
}

// Every way out of CatalogImage passes here, so each image gets its record and leaves no handle
// open. Once closed, the handle is set to kNoHandle so that it is not closed again.
void FinishImage(const ImageRecord& image) {
  WriteImageRecord(image);
  const bool damaged = image.Refused || image.SectorsMissing > 0 || image.SectorsError > 0 || !image.Errors.empty();
  AnyDamaged = AnyDamaged || damaged;
  if (ImageHandle != kNoHandle) DosClose(ImageHandle);
  ImageHandle = kNoHandle;
}

// Catalogues the image file ImagePath names.
void CatalogImage() {
  ResetImage();
  ResetListing();
  ResetDirectoryWalk();
  BeginImageRecords(ImagePath);
  ImageRecord image;
  ImageHandle = DosOpenRead(ImagePath);
  if (ImageHandle == kNoHandle) {
    image.Refused = true;
    image.Errors.push_back(kBadDriveStatus);
    FinishImage(image);
    return;
  }
  // Done before LoadBootArea, which closes a file it refuses, so that a refused image still has
  // its size and digests.
  FileDigests(image);
  ProbeImage();
  // Cleared so that a status seen after a refusal comes from this image; if it is still 0,
  // kBadDiskStatus is noted instead.
  ExitStatus = 0;
  const bool refused = LoadBootArea() == Load::Refused;  // a refused image is closed
  image.Form = FormName();
  if (refused) {
    ImageHandle = kNoHandle;
    image.Refused = true;
    image.Errors.push_back(ExitStatus != 0 ? ExitStatus : kBadDiskStatus);
    FinishImage(image);
    return;
  }
  // FreeBytes and the walk read the unpacked FAT, and the sector counts and the walk's file data
  // come from the decoded disk, so both steps precede them.
  UnpackFat();
  DecodeDisk();
  image.Media = std::string(Medium(Image.MediaType).Heading);
  if (DiskIsTheFile() && image.FileDigests) {
    image.SectorsSha1 = image.FileDigests->Sha1;
  } else {
    BeginDigests(true);
    AddDigestBytes(DiskBytes());
    image.SectorsSha1 = EndDigests().Sha1;
  }
  if (const std::string label = VolumeLabelText(); !label.empty()) {
    std::string trimmed = label;
    StripTrailingSpaces(trimmed);
    image.Label = DosTextAsUtf8(trimmed);
  }
  if (const std::optional<std::uint32_t> serial = VolumeSerial()) image.Serial = SerialText(*serial);
  image.BytesFree = FreeBytes();
  image.SectorsTotal = DiskSectorCount();
  image.SectorsMissing = DiskSectorsIn(SectorState::Missing);
  image.SectorsError = DiskSectorsIn(SectorState::Error);
  // Adds the counts and errors to the image's record and writes the file records, so it must run
  // before FinishImage reads those fields and closes the DAT's game.
  CatalogDirectories(image);
  FinishImage(image);
}

// Every image that the argument matches, as the listing's search finds them.
void CatalogMatches(std::string_view argument) {
  ImagePath = argument;
  ImageSearchState = SearchState::SearchStart;
  while (FindNextImage() == NextImage::Found) CatalogImage();
}

bool HasImageExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot - 1 > 3) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(FoldAsciiLetter(static_cast<std::uint8_t>(c)) | 0x20);
  ext.resize(3, ' ');
  return std::find(ImageExtensions.begin(), ImageExtensions.end(), ext) != ImageExtensions.end();
}

// The folders the walk is in, by what they are: a link back to one of them is not followed.
std::vector<std::pair<std::uint64_t, std::uint64_t>> OpenFolders;

// The folder's image files (by the extensions the image search tries) and its folders, in
// name order, each folder walked where it stands.
void CatalogFolder(const std::string& folder) {
  const auto identity = DosFileIdentity(folder);
  // A folder without an identity is skipped, since a loop through it could not be seen. Only the
  // folders now open count, so one reached by two separate ways is walked each time.
  if (!identity || std::find(OpenFolders.begin(), OpenFolders.end(), *identity) != OpenFolders.end()) return;
  OpenFolders.push_back(*identity);
  std::string prefix = folder;
  // Found names are joined with "/", which the DOS layer takes as a separator too, so that a
  // record's path reads as the host's.
  if (!prefix.empty() && !IsPathSeparator(prefix.back()) && !IsDriveAlone(prefix)) prefix += '/';
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  DosFindData found;
  constexpr std::uint8_t kEverything = AttrDirectory | AttrHidden | AttrSystem | AttrReadOnly;
  // The names are gathered first, so this search has ended before nested folders start theirs.
  // Nothing here sorts them: the records follow the order in which the search gives the names.
  for (bool more = DosFindFirst(prefix + "*.*", kEverything, found); more; more = DosFindNext(found)) {
    if (found.Name == "." || found.Name == "..") continue;
    const bool isFolder = (found.Attributes & AttrDirectory) != 0;
    if (isFolder || HasImageExtension(found.Name)) entries.emplace_back(found.Name, isFolder);
  }
  for (const auto& [name, isFolder] : entries) {
    if (isFolder) {
      CatalogFolder(prefix + name);
    } else {
      ImagePath = prefix + name;
      CatalogImage();
    }
  }
  OpenFolders.pop_back();
}

void CatalogArgument(const std::string& argument) {
  const std::optional<std::uint8_t> attributes = DosGetAttributes(argument);
  if (attributes && (*attributes & AttrDirectory) != 0) {
    CatalogFolder(argument);
  } else {
    CatalogMatches(argument);
  }
}

}  // namespace

// True for --catalog=x, whose form RunCatalog checks later, but false for --catalogue, where the
// character after the word is not an equals sign.
bool IsCatalogWord(std::string_view word) {
  return word.substr(0, kCatalogWord.size()) == kCatalogWord &&
         (word.size() == kCatalogWord.size() || word[kCatalogWord.size()] == '=');
}

std::uint8_t RunCatalog(std::span<const std::string> words) {
  const std::string_view word = words[1];
  if (word == kCatalogWord || word == "--catalog=jsonl") {
    CatalogOutputForm = CatalogForm::JsonLines;
  } else if (word == "--catalog=dat") {
    CatalogOutputForm = CatalogForm::Dat;
  } else {
    ShowUsage();
  }
  std::vector<std::string> images;
  bool optionsEnd = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& next = words[i];
    if (!optionsEnd && next == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && next == kZeroFillWord) {
      CatalogZeroBadRanges = true;
    } else if (!optionsEnd && next.size() > 1 && next[0] == '-' && next[1] == '-') {
      // Only words with two leading hyphens are taken as options; -x is an image name, and so is
      // everything after the first --.
      ShowUsage();
    } else {
      images.push_back(next);
    }
  }
  if (images.empty()) ShowUsage();

  ResetOptions();
  Arguments.clear();
  // Output begins only after all the words were checked, so a wrong option leaves no half-written
  // catalogue.
  BeginCatalog();
  SilenceConsole();
  for (const std::string& image : images) CatalogArgument(image);
  EndCatalog();
  return AnyDamaged ? kCatalogDamagedStatus : kCatalogWholeStatus;
}
