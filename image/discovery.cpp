#include "image/discovery.h"

#include "common/messages.h"
#include "common/records.h"
#include "common/sjis.h"
#include "image/forms.h"

SearchState ImageSearchState = SearchState::SearchStart;

namespace {

// The base pattern during a new search; after a match, the directory prefix of the matches.
std::string ImageDirPrefix;
// Lives across calls: find next resumes from it.
DosFindData FindData;

// Files that are ordinary, read-only or hidden match; system files and directories do not.
constexpr std::uint8_t kImageSearchMask = 0x23;

// A pattern that names a directory alone: one ending in a separator, or a drive "X:".
bool IsDirectoryOnly(std::string_view path) {
  if (path.empty()) return false;
  if (IsDriveAlone(path)) return true;
  return FindLastSeparator(path) == path.size() - 1;
}

// Cuts a matched pattern to its directory prefix: after its last separator, else after a
// drive "X:", else to nothing.
void CutToDirectoryPrefix(std::string& path) {
  const std::size_t separator = FindLastSeparator(path);
  if (separator != kNoSeparator) {
    path.resize(separator + 1);
  } else if (PathDrive(path) >= 0) {
    path.resize(2);
  } else {
    path.clear();
  }
}

// Tries the base pattern with each extension in order, then alone. True at the first match,
// with ImagePath holding the pattern that matched (or, without a match, the base pattern).
bool FindFirstImage() {
  for (std::size_t attempt = 0; attempt <= ImageExtensions.size(); ++attempt) {
    ImagePath = ImageDirPrefix;
    if (attempt < ImageExtensions.size()) {
      ImagePath += '.';
      ImagePath += ImageExtensions[attempt];
    }
    if (DosFindFirst(ImagePath, kImageSearchMask, FindData)) return true;
  }
  return false;
}

}  // namespace

NextImage FindNextImage() {
  bool found = false;
  if (ImageSearchState == SearchState::SearchContinue) {
    if (!DosFindNext(FindData)) return NextImage::NoMore;
    ImagePath = ImageDirPrefix;
    found = true;
  } else {
    if (IsDirectoryOnly(ImagePath)) ImagePath += '*';
    ImageDirPrefix = ImagePath;
    found = FindFirstImage();
    if (found) {
      // Every image an extraction will read is an input from the start: a file of an
      // earlier image never replaces a later one. A listing writes nothing.
      if (!Destination().empty()) DosNoteMatchesRead(FindData);
      CutToDirectoryPrefix(ImagePath);
      ImageDirPrefix = ImagePath;
    } else if (ImageSearchState == SearchState::SearchStart && ImageSpec().size() == 1 && !Destination().empty()) {
      ImageSearchState = SearchState::SearchAfterCommand;
      return NextImage::Command;
    }
  }

  ImageSearchState = SearchState::SearchContinue;
  // Without a match the base pattern is opened as it stands, so a file that the search does
  // not list (a system file) still opens by its exact name.
  if (found) ImagePath += FindData.Name;
  return NextImage::Found;
}

NextImage OpenNextImage() {
  if (const NextImage next = FindNextImage(); next != NextImage::Found) return next;
  ImageHandle = DosOpenRead(ImagePath);
  if (ImageHandle == kNoHandle) ReportBadDrive(ImagePath, DosErrorReason());
  ProbeImage();
  return NextImage::Found;
}

void ResetImage() {
  ImageHandle = kNoHandle;
  ResetLoadedImage();
}
