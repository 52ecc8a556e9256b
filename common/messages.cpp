/*
 * Prints numbered messages and turns each number into the program's status. Most reporters pass
 * through ReportAndGoOn, which sets ExitStatus and returns, or ReportAndEnd, which exits; the two
 * about a bad image print by themselves because their texts hold a %s for the path.
 */
#include "common/messages.h"

#include <string>

#include "common/console.h"
#include "common/records.h"
#include "platform/dos.h"

namespace {

// Message `number` as a line, with the detail of `path` (see the header).
void PrintMessage(std::uint8_t number, std::string_view path, std::string_view reason) {
  // The number is used as an index without a check, so it has to be 0 to 10; the interrupt and
  // usage statuses have no text here.
  const std::string_view japanese = MessageTexts[number];
  const std::string_view text = Localized(japanese);
  if (path.empty()) {
    PutLine(text);
    return;
  }
  std::string detail(": ");
  detail += path;
  if (!reason.empty()) {
    detail += ": ";
    detail += reason;
  }
  // Localized hands back the same pointer when the text stays Japanese, so comparing addresses
  // tells the two languages apart.
  if (text.data() == japanese.data()) {
    PutLine(text);
  } else {
    PutText(text);
    PutName(detail);  // the path and the reason come from outside
    PutText("\n");
  }
  DosWriteErrorLine("qxmcp" + detail);
}

// Message `number` as a line; the status is the same number.
void ReportAndGoOn(std::uint8_t number, std::string_view path = {}, std::string_view reason = {}) {
  PrintMessage(number, path, reason);
  // A later report replaces the status of an earlier one.
  ExitStatus = number;
}

[[noreturn]] void ReportAndEnd(std::uint8_t number, std::string_view path = {}, std::string_view reason = {}) {
  PrintMessage(number, path, reason);
  EndProgram(number);
}

}  // namespace

std::string_view Localized(std::string_view text) {
  const char* shown = DosMessageText(text.data());
  // An unchanged pointer keeps the caller's length; a translation is measured up to its zero byte.
  return shown == text.data() ? text : std::string_view(shown);
}

void EndProgram(std::uint8_t status) { DosExit(status); }

void ReportBadDrive(std::string_view path, std::string_view reason) { ReportAndEnd(kBadDriveStatus, path, reason); }
void ReportBadDirectory(std::string_view path, std::string_view reason) {
  ReportAndEnd(kBadDirectoryStatus, path, reason);
}
void ReportReadError(std::string_view path, std::string_view reason) {
  ReportAndEnd(kReadErrorStatus, path, reason);
}
void ReportNoMemory() { ReportAndEnd(kNoMemoryStatus); }

void ReportWriteFailed(std::string_view path, std::string_view reason) {
  ReportAndGoOn(kWriteFailedStatus, path, reason);
}
void ReportDiskFull(std::string_view path, std::string_view reason) { ReportAndGoOn(kDiskFullStatus, path, reason); }
void ReportBadCluster() { ReportAndGoOn(kBadClusterStatus); }

void ReportBadImage(std::string_view imagePath) {
  PutTextWithName(Localized(MessageTexts[kBadDiskStatus]), imagePath);
  ExitStatus = kBadDiskStatus;
}

void ReportBadFat(std::string_view imagePath) {
  PutTextWithName(Localized(MessageTexts[kBadFatStatus]), imagePath);
  EndProgram(kBadFatStatus);
}
