#include "common/messages.h"

#include "common/console.h"
#include "common/records.h"
#include "platform/dos.h"

namespace {

[[noreturn]] void ReportAndEnd(std::uint8_t number) {
  PutLine(MessageTexts[number]);
  EndProgram(number);
}

}  // namespace

void EndProgram(std::uint8_t status) { DosExit(status); }

void ReportBadDrive() { ReportAndEnd(1); }
void ReportBadDirectory() { ReportAndEnd(3); }
void ReportSeekError() { ReportAndEnd(4); }
void ReportReadError() { ReportAndEnd(6); }
void ReportNoMemory() { ReportAndEnd(10); }

void ReportBadCluster() {
  PutLine(MessageTexts[9]);
  ExitStatus = 9;
}
