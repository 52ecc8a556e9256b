#include "extract/output_files.h"

#include <algorithm>
#include <string>

#include "common/sjis.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/records.h"
#include "image/addressing.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/loaded.h"

std::array<DosHandle, kOutputSlots> OutputStack{};
std::uint8_t OutputDepth = 0;
std::uint8_t* WorkBuffer = nullptr;
std::uint32_t WorkBufferSize = 0;
bool OutputUnfinished = false;
bool OutputCutShort = false;
bool OutputReplaces = false;

namespace {

// The names the held files were created under, beside their handles.
std::array<std::string, kOutputSlots> OutputNames;

}  // namespace

namespace {

// One try of the create by the decision: a new file, or one that replaces what stands there.
DosNewFile CreateOutput(std::string_view name, WriteDecision decision, DosHandle& handle, DosFindData& taken) {
  if (decision == WriteDecision::New) return DosCreateNew(name, handle, taken);
  handle = DosCreate(name, decision == WriteDecision::ReplaceProtected);
  return handle == kNoHandle ? DosNewFile::Refused : DosNewFile::Made;
}

}  // namespace

OutputOpen OpenOutputFile(std::string_view name, WriteDecision decision, DosFindData& taken) {
  if (OutputDepth >= kOutputSlots) CloseOutputFiles();
  DosHandle handle = kNoHandle;
  // A name that begins with a separator would address the root of the drive: never created.
  if (name.empty() || !IsPathSeparator(name[0])) {
    DosNewFile made = CreateOutput(name, decision, handle, taken);
    // Running out of handles is cured by closing the held files.
    if (made == DosNewFile::Refused) {
      CloseOutputFiles();
      made = CreateOutput(name, decision, handle, taken);
    }
    if (made == DosNewFile::Taken) return OutputOpen::NameTaken;
  }
  if (handle == kNoHandle) {
    ReportWriteFailed(DosHostPathOf(name), DosErrorReason());
    return OutputOpen::NotCreated;
  }
  OutputStack[OutputDepth] = handle;
  OutputNames[OutputDepth] = name;
  ++OutputDepth;
  OutputUnfinished = true;
  OutputCutShort = false;
  OutputReplaces = decision != WriteDecision::New;
  return OutputOpen::Open;
}

DosHandle TopOutputFile() { return OutputStack[OutputDepth - 1]; }

void MarkTopOutputFinished() { OutputUnfinished = false; }

void CloseTopOutputFile() {
  --OutputDepth;
  DosClose(OutputStack[OutputDepth]);
  OutputStack[OutputDepth] = kNoHandle;
  OutputNames[OutputDepth].clear();
}

void DiscardUnfinishedOutput() {
  if (!OutputUnfinished || OutputDepth == 0) return;
  OutputUnfinished = false;
  --OutputDepth;
  DosDiscardFile(OutputStack[OutputDepth]);
  OutputStack[OutputDepth] = kNoHandle;
  OutputNames[OutputDepth].clear();
}

void CloseOutputFiles() {
  for (std::uint8_t i = 0; i < OutputDepth; ++i) {
    DosClose(OutputStack[i]);
    OutputStack[i] = kNoHandle;
    OutputNames[i].clear();
  }
  OutputDepth = 0;
}

void CloseHeldFileNamed(std::string_view name) {
  for (std::uint8_t i = 0; i < OutputDepth; ++i) {
    if (SameDosName(OutputNames[i], name)) {
      CloseOutputFiles();
      return;
    }
  }
}

void CopyFileData(DirEntry entry, std::optional<ClusterRun> recovered) {
  const std::uint32_t size = EntryFileSize(entry);
  if (size == 0) return;
  const GeometryRecord& g = Image.Geometry;
  const std::uint32_t clusterSize = g.ClusterSize;
  std::uint16_t k = EntryFirstCluster(entry);

  // A chain passes each cluster once, within the data area: the guard ends the program at a
  // first cluster or link out of it, and at a loop, which would copy forever.
  ChainGuard guard;

  // The buffer takes at least one cluster (a parameter block may set clusters of 32 KB).
  if (WorkBufferSize < clusterSize) ReportNoMemory();

  std::uint32_t fill = 0;
  for (;;) {
    GuardChainCluster(guard, k, FatTable);
    const std::uint16_t first = k;
    // The clusters read in one piece, as many as one transfer and the rest of the buffer take.
    const auto most = static_cast<std::uint16_t>(std::min(kLargestTransfer, WorkBufferSize - fill) / clusterSize);
    // A recovered run's clusters follow one another by number, wherever they lie in the file.
    const std::uint16_t count =
        recovered ? static_cast<std::uint16_t>(std::min<std::uint32_t>(most, recovered->First + recovered->Count - first))
                  : ClusterRunLength(first, FatTable, most);
    while (k != first + count - 1) GuardChainCluster(guard, ++k, FatTable);
    const std::uint32_t run = count * clusterSize;
    ReadClusterRun(first, count, std::span(WorkBuffer + fill, run));

    const std::uint16_t next = recovered ? static_cast<std::uint16_t>(k + 1) : FatTable[k];
    const bool ends = recovered ? k + 1u == recovered->First + recovered->Count : EndsChain(next);
    if (ends) {
      fill += run - clusterSize + (size - 1) % clusterSize + 1;  // the last cluster holds the rest
    } else {
      fill += run;
    }
    if (fill + clusterSize > WorkBufferSize) {
      WriteWorkBuffer(fill);
      fill = 0;
    }
    if (ends) break;
    k = next;
  }
  if (fill > 0) WriteWorkBuffer(fill);
}

void WriteWorkBuffer(std::uint32_t n) {
  const DosHandle handle = OutputStack[OutputDepth - 1];
  for (std::uint32_t offset = 0; offset < n; offset += kLargestTransfer) {
    const std::uint32_t chunk = n - offset < kLargestTransfer ? n - offset : kLargestTransfer;
    const std::int32_t result = DosWrite(handle, std::span<const std::uint8_t>(WorkBuffer + offset, chunk));
    const std::string reason = DosErrorReason();  // taken before the dots are printed
    const std::uint32_t written = result > 0 ? static_cast<std::uint32_t>(result) : 0;
    if (written > 0) PutText(std::string((written + kBytesPerDot - 1) / kBytesPerDot, '.'));
    if (result < 0 || written != chunk) {
      OutputCutShort = true;
      ReportDiskFull(DosHostPathOf(OutputNames[OutputDepth - 1]), reason);
      return;
    }
  }
}

bool CheckFreeSpace(std::string_view name, std::uint32_t size, bool overwriting, std::uint32_t existingSize) {
  if (size == 0 || Options.CheckDiskFull == 0) return true;
  const std::optional<DosFreeSpace> space = DosGetFreeSpace(0);
  // Without an answer the test cannot refuse; the writes report a full disk themselves.
  if (!space || space->BytesPerCluster == 0) return true;
  // Clusters of the destination in 64 bits: a large disk never looks full through overflow.
  const std::uint64_t cluster = space->BytesPerCluster;
  const std::uint64_t credit = !overwriting ? 0 : existingSize == 0 ? 1 : (existingSize - 1) / cluster + 1;
  const std::uint64_t need = (size - 1) / cluster + 1;
  if (space->AvailableClusters + credit < need) {
    ReportDiskFull(DosHostPathOf(name), "No room for the file on the disk");
    return false;
  }
  return true;
}
