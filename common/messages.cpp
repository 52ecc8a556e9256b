/*
 * Prints numbered messages, where one number serves as index into the text table and as exit
 * status. Fatal reporters leave through EndProgram; the others store the number in ExitStatus and
 * return, so a later error replaces an earlier one.
 */
#include "common/messages.h"

#include "common/console.h"
#include "common/records.h"
#include "platform/dos.h"

namespace {

// Message `number` as a line; the status is the same number.
void ReportAndGoOn(std::uint8_t number) {
  PutLine(Localized(MessageTexts[number]));
  ExitStatus = number;
}

[[noreturn]] void ReportAndEnd(std::uint8_t number) {
  PutLine(Localized(MessageTexts[number]));
  EndProgram(number);
}

}  // namespace

std::string_view Localized(std::string_view text) {
  const char* shown = DosMessageText(text.data());
  // An unchanged pointer means no translation, and the original view keeps its known length; a
  // translated text is measured up to its zero byte.
  return shown == text.data() ? text : std::string_view(shown);
}

void EndProgram(std::uint8_t status) { DosExit(status); }

void ReportBadDrive() { ReportAndEnd(kBadDriveStatus); }
void ReportBadDirectory() { ReportAndEnd(kBadDirectoryStatus); }
void ReportSeekError() { ReportAndEnd(kSeekErrorStatus); }
void ReportReadError() { ReportAndEnd(kReadErrorStatus); }
void ReportNoMemory() { ReportAndEnd(kNoMemoryStatus); }

void ReportWriteFailed() { ReportAndGoOn(kWriteFailedStatus); }
void ReportDiskFull() { ReportAndGoOn(kDiskFullStatus); }
void ReportBadCluster() { ReportAndGoOn(kBadClusterStatus); }

void ReportBadImage(std::string_view imagePath) {
  PutTextWithName(Localized(MessageTexts[kBadDiskStatus]), imagePath);
  ExitStatus = kBadDiskStatus;
}

void ReportBadFat(std::string_view imagePath) {
  // The path goes in after translation, so a "%s" within the path itself is not replaced.
  PutTextWithName(Localized(MessageTexts[kBadFatStatus]), imagePath);
  EndProgram(kBadFatStatus);
}
