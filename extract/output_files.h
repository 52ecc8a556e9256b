// Output files and the data copy of an extraction: the stack of output files held open for
// batch closing, the creation of a file, the copy of an entry's cluster chain through the
// work buffer in large reads and writes with progress dots, and the disk-full tests. Owns
// OutputStack, OutputDepth, WorkBuffer and WorkBufferSize (the driver sizes and allocates
// the buffer for each extracted image).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fatdir/dir_entry.h"
#include "fatdir/recovery.h"
#include "platform/dos.h"

inline constexpr std::size_t kOutputSlots = 15;        // output files held open at most
inline constexpr std::uint32_t kLargestTransfer = 64512;  // largest single read or write
inline constexpr std::uint32_t kBytesPerDot = 21504;      // written bytes one progress dot stands for

extern std::array<DosHandle, kOutputSlots> OutputStack;
extern std::uint8_t OutputDepth;  // slots in use; the top one is the file being written

extern std::uint8_t* WorkBuffer;
extern std::uint32_t WorkBufferSize;  // a multiple of 1024, at least 1024

// The top of OutputStack is still being written: the exit path takes it back.
extern bool OutputUnfinished;
// A write to the top output file has failed (the disk is full).
extern bool OutputCutShort;
// The top output file replaces an existing one, which stays when the copy fails.
extern bool OutputReplaces;

// How the overwrite policy has an entry written.
enum class WriteDecision : std::uint8_t {
  Skip,              // not written
  New,               // as a new file
  Replace,           // in place of the existing file
  ReplaceProtected,  // in place of an existing read-only, hidden or system file
};

enum class OutputOpen : std::uint8_t {
  Open,        // on top of OutputStack
  NotCreated,  // message (7) printed, ExitStatus 7
  NameTaken,   // a new file's name turned out to hold a file, described in `taken` and left alone
};

// Creates `name` in the current directory on top of OutputStack, by the decision of the
// overwrite policy (never Skip).
OutputOpen OpenOutputFile(std::string_view name, WriteDecision decision, DosFindData& taken);

// The top output file of OutputStack.
DosHandle TopOutputFile();

// The top output file is written whole: no longer taken back at the exit.
void MarkTopOutputFinished();

// Closes the top output file and takes it off OutputStack.
void CloseTopOutputFile();

// Takes back the file being written, if any: a new file is removed, a replacement's
// temporary file too, so that the old file stays as it was. For the exit function, and for a
// replacement cut short.
void DiscardUnfinishedOutput();

// Closes every held output file, in the order they were opened.
void CloseOutputFiles();

// Closes the held files when one of them bears `name`, so that a second entry of that name
// (met while flattening subdirectories) finds the first one finished.
void CloseHeldFileNamed(std::string_view name);

// Copies the entry's file (its first cluster and size as the entry holds them) into the top
// output file, following its chain in the FAT, or reading the run of a recovered entry, through
// WorkBuffer by the image's geometry. A bad chain ends the program with message (5), a failed read with (6), a buffer
// smaller than a cluster with (10); a full disk is reported with (8).
void CopyFileData(DirEntry entry, std::optional<ClusterRun> recovered = std::nullopt);

// Writes n bytes of WorkBuffer to the top output file in chunks, printing progress dots.
void WriteWorkBuffer(std::uint32_t n);

// Whether a file of `size` bytes, to be written as `name`, fits on the current drive,
// crediting the clusters of an existing file of `existingSize` bytes when it is overwritten;
// always true when option F has turned the test off (Options.CheckDiskFull 0). False: not
// enough room (message (8) printed with the name).
bool CheckFreeSpace(std::string_view name, std::uint32_t size, bool overwriting, std::uint32_t existingSize);
