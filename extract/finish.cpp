#include "extract/finish.h"

#include <string>

#include "common/fat_stamp.h"
#include "common/sjis.h"
#include "console/messages.h"
#include "console/records.h"
#include "extract/output_files.h"
#include "platform/dos.h"

namespace {

constexpr std::uint8_t kPlainFile = AttrArchive;          // needs no attribute call
constexpr std::uint8_t kPlainDirectory = AttrDirectory;   // needs no attribute call

// The oldest stamp DOS gives, 1980-01-01 00:00:00: a new file cut short by a full disk keeps
// what was written but never passes for the whole file, which a later update run then writes.
constexpr std::uint16_t kOldestDate = (1 << 5) | 1;
constexpr std::uint16_t kOldestTime = 0;

}  // namespace

void FinishOutputFile(DirEntry entry, std::string_view name) {
  // A replacement cut short by a full disk would lose the whole old file: it is taken back,
  // and the old file stays. A new file keeps what was written.
  if (OutputCutShort && OutputReplaces) {
    DiscardUnfinishedOutput();
    return;
  }
  MarkTopOutputFinished();
  const DosHandle top = TopOutputFile();
  // Nothing is written after this, so the stamp survives the close. Stamp and attributes go
  // on the open file, before it takes its name.
  if (OutputCutShort) {
    DosSetFileTime(top, kOldestDate, kOldestTime);
  } else {
    DosSetFileTime(top, EntryDate(entry), EntryTime(entry));
  }
  const std::uint8_t attributes = EntryAttributes(entry);
  if (Options.CopyAttributes == 1 && attributes != kPlainFile) DosSetFileAttributes(top, attributes);
  const DosCommitResult committed = DosCommitFile(top);
  if (committed != DosCommitResult::Committed || Options.DeferClose == 0) CloseTopOutputFile();
  if (committed == DosCommitResult::NoRoom) ReportDiskFull(DosHostPathOf(name), DosErrorReason());
  if (committed == DosCommitResult::Failed) ReportWriteFailed(DosHostPathOf(name), DosErrorReason());
}

DirectoryStamp MakeOutputDirectory(DirEntry entry, std::string_view name) {
  // Names come from the image: one that is not a plain name of this directory (a separator,
  // "..", a forbidden byte) is never made or entered.
  if (!IsPlainDosName(name) && !DosIsLongNameText(name))
    ReportBadDirectory(DosHostPathOf(name), "A name that DOS does not allow");

  DirectoryStamp stamp;
  const bool made = DosMakeDirectory(name);
  const std::string notMade = made ? std::string() : DosErrorReason();
  // A directory that existed before keeps its own stamp. Of the entry's stamp, a date or a
  // time that DOS would refuse is replaced by that of the making, as setting the clock
  // would have left it.
  if (Options.DirectoryTimes == 1 && made) {
    const bool dateOk = IsSettableFatDate(EntryDate(entry));
    const bool timeOk = IsSettableFatTime(EntryTime(entry));
    DosFindData madeNow;
    if ((dateOk || timeOk) && DosFindFirst(name, AttrDirectory | AttrHidden | AttrSystem, madeNow)) {
      stamp.Pending = true;
      stamp.Date = dateOk ? EntryDate(entry) : madeNow.Date;
      stamp.Time = timeOk ? EntryTime(entry) : madeNow.Time;
      DosSetDirectoryTime(name, stamp.Date, stamp.Time);
    }
  }

  const std::uint8_t attributes = EntryAttributes(entry);
  if (Options.CopyAttributes == 1 && attributes != kPlainDirectory)
    DosSetAttributes(name, static_cast<std::uint8_t>(attributes & ~AttrDirectory));

  if (!DosChangeDirectory(name)) ReportBadDirectory(DosHostPathOf(name), notMade.empty() ? DosErrorReason() : notMade);
  return stamp;
}

void RestampDirectory(std::string_view name, const DirectoryStamp& stamp) {
  if (!stamp.Pending) return;
  SettleHeldReplacements();
  DosSetDirectoryTime(name, stamp.Date, stamp.Time);
}

void SettleHeldReplacements() {
  for (const DosSettleFailure& failure : DosSettleReplacements()) {
    if (failure.Result == DosCommitResult::NoRoom) {
      ReportDiskFull(failure.Path, failure.Reason);
    } else {
      ReportWriteFailed(failure.Path, failure.Reason);
    }
  }
}
