#include "common/messages.h"

#include "common/console.h"
#include "common/records.h"
#include "platform/dos.h"
#include "platform/dos_messages.h"

namespace {

[[noreturn]] void ReportAndEnd(std::uint8_t number) {
  PutLine(Localized(MessageTexts[number]));
  EndProgram(number);
}

}  // namespace

std::string_view Localized(std::string_view text) {
  const char* shown = DosMessageText(text.data());
  return shown == text.data() ? text : std::string_view(shown);
}

void EndProgram(std::uint8_t status) { DosExit(status); }

void ReportBadDrive() { ReportAndEnd(1); }
void ReportBadDirectory() { ReportAndEnd(3); }
void ReportSeekError() { ReportAndEnd(4); }
void ReportReadError() { ReportAndEnd(6); }
void ReportNoMemory() { ReportAndEnd(10); }

void ReportBadCluster() {
  PutLine(Localized(MessageTexts[9]));
  ExitStatus = 9;
}

void ReportBadImage(std::string_view imagePath) {
  PutTextWithName(Localized(MessageTexts[2]), imagePath);
  ExitStatus = 2;
}

void ReportBadFat(std::string_view imagePath) {
  PutTextWithName(Localized(MessageTexts[5]), imagePath);
  EndProgram(5);
}
