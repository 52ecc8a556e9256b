#include "driver/main_driver.h"

#include "catalog/catalog_run.h"
#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/queries.h"
#include "console/records.h"
#include "driver/options.h"
#include "extract/extract_walk.h"
#include "extract/finish.h"
#include "extract/output_files.h"
#include "fatdir/dir_walk.h"
#include "fatdir/listing.h"
#include "image/boot_area.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/loaded.h"
#include "image/track_map.h"
#include "platform/dos.h"

std::string DestinationPath;

namespace {

// The drive (1 = A) current when the first extraction began, 0 before; its directory then.
std::uint8_t SavedDrive = 0;
std::string SavedDirectory;
// The destination's drive when it is another than SavedDrive, else 0; its directory before.
std::uint8_t DestinationDrive = 0;
std::string DestinationDriveDirectory;
// The destination has been entered and is kept (by the DOS layer) for the rest of the run.
bool DestinationKept = false;

// Every owner of per-image state clears its own.
void ResetImageState() {
  DestinationDrive = 0;
  ResetImage();
  ResetListing();
  ResetDirectoryWalk();
}

// The reason a message gives for a path longer than the program holds.
constexpr std::string_view kPathTooLong = "Longer than 127 characters";

// Paths are held in 127 characters; a longer argument is refused rather than cut.
void CopyArguments() {
  if (ImageSpec().size() > kPathLimit) ReportBadDrive(ImageSpec(), kPathTooLong);
  if (Destination().size() > kPathLimit) ReportBadDirectory(Destination(), kPathTooLong);
  ImagePath = ImageSpec();
  DestinationPath = Destination();
}

void ListImage() {
  const std::uint16_t rootSectors = Image.Geometry.RootDirSectors;
  if (Options.SingleDirectoryListing == 1) {
    ListDirectory(RootDirBuffer, rootSectors, "");
  } else {
    WalkDirectory(RootDirBuffer, rootSectors, "");
    PrintGrandTotal();
  }
  PrintFreeSpace();
}

// The DOS drive number (1 for A:) of a path that begins with a drive, else 0.
std::uint8_t DriveNumber(std::string_view path) { return static_cast<std::uint8_t>(PathDrive(path) + 1); }

// The exit function of a run that extracts: a file left half-written is taken back first. At
// the end nothing more is written, so a directory that cannot be made current again is no
// longer an error.
void EndExtraction() {
  DiscardUnfinishedOutput();
  SettleHeldReplacements();
  RestoreDriveAndDirectory();
}

// Once per run, before the first extraction: the starting drive and directory are saved and
// put back at every later image and at every exit.
void SaveDriveAndDirectory() {
  SavedDirectory = DosGetCurrentDirectory(0).value_or("");
  SavedDrive = SavedDirectory.empty() ? DosGetCurrentDrive() : DriveNumber(SavedDirectory);
  DosSetExitFunction(EndExtraction);
  // A name written again in a later image costs no second write-out and rename. A failure
  // found as a held file is settled is reported then, after the lines of the files since.
  DosHoldReplacements(true);
}

void SelectDestinationDrive() {
  if (const std::uint8_t drive = DriveNumber(DestinationPath)) DestinationDrive = drive;
  if (DestinationDrive == SavedDrive) DestinationDrive = 0;  // no change of drive needed
  if (DestinationDrive == 0) return;
  if (!DosGetFreeSpace(DestinationDrive)) ReportBadDirectory(DestinationPath, "No such drive");
  DosSelectDrive(DestinationDrive);
  DestinationDriveDirectory = DosGetCurrentDirectory(0).value_or("");
}

// The buffer takes the largest free block but 1024 bytes, in whole units of 1024 bytes.
void AllocateWorkBuffer() {
  const std::uint32_t largest = DosLargestFreeBlock();
  if (largest < 2048) ReportNoMemory();
  WorkBufferSize = (largest - 1024) / 1024 * 1024;
  WorkBuffer = DosAllocate(WorkBufferSize);
  if (WorkBuffer == nullptr) ReportNoMemory();
}

// Makes and enters the destination directory; a drive alone ("A:") is its current directory.
// The destination is the directory it was when the first image entered it: later images come
// back to it by the descriptor kept then, never by its name again, which may by then lead
// somewhere else (a link put in its place).
void EnterDestination() {
  if (DestinationKept) {
    if (!DosReturnToKeptDirectory()) ReportBadDirectory();
    return;
  }
  std::string& path = DestinationPath;
  const std::size_t length = path.size();
  if (!IsDriveAlone(path)) {
    const bool rootOfDrive = length == 3 && PathDrive(path) >= 0;
    if (length > 1 && !rootOfDrive && FindLastSeparator(path) == length - 1) path.pop_back();
    // It may exist already; when it could not be made, that is the reason it cannot be entered.
    const std::string notMade = DosMakeDirectory(path) ? std::string() : DosErrorReason();
    if (!DosChangeToUserDirectory(path)) ReportBadDirectory(path, notMade.empty() ? DosErrorReason() : notMade);  // the user's own path: links in it are followed
  }
  DosKeepCurrentDirectory();
  DestinationKept = true;
}

void ExtractImage() {
  if (SavedDrive == 0) {
    if (ArgumentText(3).empty()) Options.Subdirectories = 1;  // no file specification: the whole tree
    SaveDriveAndDirectory();
  }
  SelectDestinationDrive();
  AllocateWorkBuffer();
  EnterDestination();
  ExtractDirectory(RootDirBuffer, Image.Geometry.RootDirSectors, "");
  DosFree(WorkBuffer);
  WorkBuffer = nullptr;
}

}  // namespace

bool RestoreDriveAndDirectory() {
  if (DestinationDrive != 0) {
    const bool back = DosChangeDirectory(DestinationDriveDirectory);
    return DosSelectDrive(SavedDrive) && back;
  }
  return DosChangeDirectory(SavedDirectory);
}

void OnInterrupt() {
  PutLine(Localized(kInterruptText));
  EndProgram(kInterruptedStatus);
}

std::uint8_t RunDriver(int argc, char** argv) {
  const std::vector<std::string> words =
      DosStartup(argc, argv, {MessageTexts[kWriteFailedStatus], kWriteFailedStatus, kInterruptedStatus});
  DosChooseMessageLanguage();
  if (words.size() > 1 && IsCatalogWord(words[1])) {
    DosSetInterruptHandler(OnInterrupt);
    return RunCatalog(words);
  }
  ResetOptions();
  ParseOptions(words);
  if (ImageSpec().empty()) ShowUsage();
  DosSetInterruptHandler(OnInterrupt);

  for (;;) {
    // The next image's destination is relative to the starting directory: without it, the
    // files would land wherever the last extraction left off.
    if (SavedDrive != 0 && !RestoreDriveAndDirectory()) ReportBadDirectory();
    ResetImageState();
    CopyArguments();

    const NextImage next = OpenNextImage();
    if (next == NextImage::NoMore) {
      SettleHeldReplacements();  // a failure there is the run's too
      return ExitStatus;
    }
    if (next == NextImage::Command) {
      ApplyCommandLetter();
      continue;
    }

    const std::size_t destinationLength = DestinationPath.size();
    if (Options.QueryOnError == 1 && ExitStatus != 0 && destinationLength != 0) AskContinueAfterError();

    if (LoadBootArea() == Load::Refused) continue;  // reported and closed
    UnpackFat();
    ShowTrackMap();
    ShowVolumeInfo();

    if (destinationLength == 0) {
      ListImage();
    } else {
      ExtractImage();
    }

    CloseOutputFiles();
    DosClose(ImageHandle);
    ImageHandle = kNoHandle;
  }
}
