#include "driver/main_driver.h"

#include "common/console.h"
#include "common/messages.h"
#include "common/records.h"
#include "driver/options.h"
#include "driver/queries.h"
#include "fatdir/dir_walk.h"
#include "fatdir/listing.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"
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

void ResetImageState() {
  LongNameBytes = 0;
  DestinationDrive = 0;
  ImageHandle = kNoHandle;
  ListingTotals = {};
  ResetDirectoryWalk();
}

// Paths are held in 127 characters; a longer argument is refused rather than cut.
void CopyArguments() {
  if (ImageSpec().size() > kPathLimit) ReportBadDrive();
  if (Destination().size() > kPathLimit) ReportBadDirectory();
  ImagePath = ImageSpec();
  DestinationPath = Destination();
}

void ListImage() {
  const std::uint16_t rootSectors = ImageGeometry.RootDirSectors;
  if (Options.SingleDirectoryListing == 1) {
    ListDirectory(RootDirBuffer, rootSectors, "");
  } else {
    WalkDirectory(RootDirBuffer, rootSectors, "");
    PrintGrandTotal();
  }
  PrintFreeSpace();
}

}  // namespace

void RestoreDriveAndDirectory() {
  if (DestinationDrive != 0) {
    DosChangeDirectory(DestinationDriveDirectory);
    DosSelectDrive(SavedDrive);
  } else {
    DosChangeDirectory(SavedDirectory);
  }
}

void OnInterrupt() {
  PutLine(kInterruptText);
  EndProgram(254);
}

std::uint8_t RunDriver(int argc, char** argv) {
  const std::vector<std::string> words = DosStartup(argc, argv);
  ResetOptions();
  ParseOptions(words);
  if (ImageSpec().empty()) ShowUsage();
  DosSetInterruptHandler(OnInterrupt);

  for (;;) {
    if (SavedDrive != 0) RestoreDriveAndDirectory();
    ResetImageState();
    CopyArguments();

    const std::uint8_t found = OpenNextImage();
    if (found == 1) return ExitStatus;
    if (found == 2) {
      ApplyCommandLetter();
      continue;
    }

    const std::size_t destinationLength = DestinationPath.size();
    if (Options.QueryOnError == 1 && ExitStatus != 0 && destinationLength != 0) AskContinueAfterError();

    if (LoadBootArea()) continue;  // refused, reported and closed
    UnpackFat();
    ShowTrackMap();
    ShowVolumeInfo();

    if (destinationLength == 0) {
      ListImage();
    } else {
      // Extraction is not part of this build: say that nothing could be written.
      PutLine(MessageTexts[7]);
      ExitStatus = 7;
    }

    DosClose(ImageHandle);
    ImageHandle = kNoHandle;
  }
}
