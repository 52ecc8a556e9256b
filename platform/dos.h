// The DOS machine the program runs on, as free functions in DOS terms: texts are CP932 bytes,
// paths use drive letters and backslashes (a slash works too), names are 8.3, dates and
// times are FAT words. Owns the drives with their current directories, the console, the
// interrupt signal and the exit function. The platform/dos_*.cpp sources provide it on a
// POSIX host and are the only sources that talk to the host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Program start and end ----------------------------------------------------------------

// The ends that the layer makes for the program: when standard output cannot be written,
// the text on standard error and the status; and the status of an end by Ctrl-C, which such
// a failure does not replace.
struct DosEndings {
  std::string_view WriteFailedText;  // one of the program's own texts, shown in the chosen language
  std::uint8_t WriteFailedStatus;
  std::uint8_t InterruptedStatus;
};

// Sets up the machine (locale, drives, console, the program's endings) and returns the words
// of the command tail as CP932 texts; word 0 is the program's own path in DOS form, with
// ".EXE" appended when its name has no extension.
std::vector<std::string> DosStartup(int argc, char** argv, const DosEndings& endings);

// The value of an environment variable as CP932 text; nullopt when it is not set.
std::optional<std::string> DosGetEnvironment(std::string_view name);

// Registers the function that every way of ending the program runs first (at most one).
void DosSetExitFunction(void (*function)());

// Ends the program: runs the exit function (once), restores the terminal, flushes standard
// output and exits with the 8-bit status. When standard output could not be written, the
// status is the write-failure one (its text on standard error), unless it is the interrupted
// status. An end through exit() takes the same way.
[[noreturn]] void DosExit(std::uint8_t status);

// Installs the handler of Ctrl-C and Ctrl-Break. As under DOS the signal is delivered at the
// next service call of this header, so the handler runs in ordinary program context. The
// handler is expected not to return; it ends with the interrupted status.
void DosSetInterruptHandler(void (*handler)());

// Delivers the interrupt signal now, as a console question does for the key Ctrl-C; ends
// with the interrupted status when the handler returns.
[[noreturn]] void DosRaiseInterrupt();

// ---- Console --------------------------------------------------------------------------------

// Writes bytes to standard output exactly as given (the caller supplies CR LF). Output is
// buffered; it is flushed before a key is read and when the program ends. When a write to
// standard output fails, the program ends with the write-failure status and text of its
// endings; when its reader has gone (a closed pipe), it ends as SIGPIPE ends a program.
void DosWriteOutput(std::string_view bytes);

// Writes bytes that come from an image or a host name (file names, labels, paths) as
// DosWriteOutput does, but a terminal is shown every byte below 0x20 and 0x7F as "?": carriage
// return, line feed and backspace too, which the program's own texts keep. Pipes and files
// get the bytes unchanged.
void DosWriteName(std::string_view bytes);

// From now on standard output gets the bytes exactly as written, in every locale and on a
// terminal too: for a stream that the program writes in UTF-8 itself, with its control
// bytes already escaped (the catalogue's records).
void DosUseRawOutput();

// Writes out what DosWriteOutput holds back (for a caller that hands standard output to
// someone else, such as a test reading it through a pipe or file).
void DosFlushOutput();

// Reads one key without echo. Ctrl-C arrives as 3; the end of a non-terminal input acts as
// Ctrl-C and gives 3 as well. A program in the background of a job-control shell stops until
// it is brought to the front, as a read from the terminal stops it.
std::uint8_t DosReadKey();

// ---- Language of the program's texts -------------------------------------------------------
// The program's own texts are written in Japanese, and those are what
// the C and POSIX locales, C.UTF-8 and every Japanese locale show. When the locale's language
// (LC_ALL, LC_MESSAGES, LANG, and LANGUAGE as GNU programs read it) is another one, each text
// is looked up in the English message catalogue (gettext), which is found beside the program:
// share/locale/ of the prefix it is installed in, or locale/ of the build directory.

// Chooses the language from the environment, once per run, before anything is printed. A
// Japanese or C locale opens no catalogue.
void DosChooseMessageLanguage();

// The text in the chosen language: `japanese` itself, or its translation from the catalogue
// (the Japanese text again where the catalogue has none). The result lives as long as the run.
const char* DosMessageText(const char* japanese);

// ---- Texts in UTF-8 ---------------------------------------------------------------------------

// A CP932 text in UTF-8, in every locale: a byte or pair with no character, and a lead byte
// without its trail byte, become U+FFFD.
std::string DosTextAsUtf8(std::string_view text);

// The host's own bytes for a path that came from the command line or a search (a word of
// DosStartup, a name found): what the host names the file, whatever the locale.
std::string DosHostText(std::string_view path);

// ---- Files ----------------------------------------------------------------------------------

using DosHandle = int;
inline constexpr DosHandle kNoHandle = -1;  // the failure mark of a handle

// Opens an existing file for reading only. kNoHandle on failure.
DosHandle DosOpenRead(std::string_view path);

// Creates the file `name` in the current directory for writing. Refuses, as DOS does, names
// with "?", "*", a path separator, a byte DOS forbids in names ("." allowed inside), "." and
// "..", an existing read-only file (unless `overProtected`: the caller takes its protection
// off for this write), and never writes through a symbolic link; nor is an existing file ever
// written in place: a file that replaces one is written under a temporary name in the same
// directory and takes the old name only when committed or closed, so that the old file and
// its other names keep their data until then. A file that the run has opened for reading
// (an image, the option file) is refused as an output. kNoHandle on failure.
DosHandle DosCreate(std::string_view name, bool overProtected = false);

struct DosFindData;

// The end of a create of a new file.
enum class DosNewFile : std::uint8_t {
  Made,     // the file is made, open on the handle
  Taken,    // the name holds a file already, left as it is and described in the find data
  Refused,  // nothing made, as DosCreate refuses (a directory or link at the name too)
};

// Creates the file `name` in the current directory as DosCreate does, but only as a new file:
// what the create itself finds at the name is the last word, whatever a search said before
// (a file made there meanwhile, or one the file system takes for the same name: another code
// of the same character, another case of a letter beyond ASCII). Such a file is not written;
// `existing` then holds its attributes, size, date and time, with `name` as its name.
DosNewFile DosCreateNew(std::string_view name, DosHandle& handle, DosFindData& existing);

// What became of a commit.
enum class DosCommitResult : std::uint8_t {
  Committed,  // the file is whole under its name
  NoRoom,     // the disk or the user's quota was found full when the data was written out
  Failed,     // another failure: the data could not be written out or closed, or the name taken
};

// The created file is whole (its data, time and attributes set): a replacement has its data
// written out and is closed (its handle stays to be closed), then takes the old name. When it
// cannot, the old file stays and what was written is removed.
DosCommitResult DosCommitFile(DosHandle handle);

// Replacements held back, while the program allows it: a replacement's commit then closes it
// (a failed close is its failure) and leaves it under its temporary name, the old file still
// under the name, until DosSettleReplacements writes out the data of every held one and
// renames it over its old name. A file written again meanwhile replaces the version held,
// which is never written out, so that a name written many times over a run is written out
// and renamed once. Every search, create and question of the layer sees a held version in
// the old file's place. The program's end (by DosExit, exit or a signal that ends it) settles
// what is still held, without a word. At most 8192 files, 256 MiB and an eighth of the free
// space are held; a replacement beyond takes its name at its commit.
void DosHoldReplacements(bool hold);

// A held replacement that could not take its name: the old file stays, what was written is
// removed. `Path` is the file's host path as messages show it, `Reason` the host's reason.
struct DosSettleFailure {
  std::string Path;
  DosCommitResult Result;  // NoRoom or Failed
  std::string Reason;
};

// Settles every held replacement in the order they were held; the failures, in that order.
std::vector<DosSettleFailure> DosSettleReplacements();

// Closes a created file and takes back what it made: a new file is removed, a replacement's
// temporary file too, and an old file stays as it was. A file created and neither committed
// nor closed when the program ends (by DosExit, exit or a signal that ends it) is discarded.
void DosDiscardFile(DosHandle handle);

// Closes a handle; a created file not yet committed is committed first.
void DosClose(DosHandle handle);

// Reads or writes up to the span's size; the count moved, or -1 on an error.
std::int32_t DosRead(DosHandle handle, std::span<std::uint8_t> buffer);

// Reads up to the span's size from the file position `position`, in one call, leaving the
// handle's own position alone; the count read (short only at the end of the file), or -1 on
// an error.
std::int32_t DosReadAt(DosHandle handle, std::uint32_t position, std::span<std::uint8_t> buffer);
std::int32_t DosWrite(DosHandle handle, std::span<const std::uint8_t> bytes);

// Maps the first `size` bytes of a file open for reading into memory, so that a reader that
// looks at a few bytes here and there through a large file is not handed all of it. One
// mapping at a time: a new one ends the last, and closing its handle ends it. An empty span
// when the file cannot be mapped (not a regular file, shorter than `size`, no memory): the
// caller reads the file instead.
std::span<const std::uint8_t> DosMapFile(DosHandle handle, std::uint32_t size);
void DosUnmapFile();

// The bytes mapped now; empty when nothing is.
std::span<const std::uint8_t> DosMapping();

// True once a look into the mapping found no file behind it: the file was cut short while it
// was mapped, or the host could not read it. Those bytes read as zeros instead of ending the
// program, so whatever came from the mapping since it was made is not to be trusted.
bool DosMappedReadFailed();

// The size of an open file, as a seek to its end would give it, without moving its position;
// nullopt when the host cannot tell or the size does not fit in 32 bits. The first ask after
// the file was opened for reading is answered from the status its opening took; a later one
// asks the host, so that a file cut short meanwhile shows its new size.
std::optional<std::uint32_t> DosFileSize(DosHandle handle);

// Sets the modification time of an open file from FAT date and time words (local time).
bool DosSetFileTime(DosHandle handle, std::uint16_t date, std::uint16_t time);

// The DOS attribute byte of a file or directory, or nullopt when it does not exist.
std::optional<std::uint8_t> DosGetAttributes(std::string_view path);

// What a path leads to, links followed, as its device and inode: the same for every path that
// reaches one file or folder (a walk of folders tells a link back to a folder it is in). nullopt
// when it leads to nothing.
std::optional<std::pair<std::uint64_t, std::uint64_t>> DosFileIdentity(std::string_view path);

// Sets the DOS attribute byte of a file or directory by name (never through a link).
bool DosSetAttributes(std::string_view path, std::uint8_t attributes);

// Sets the DOS attribute byte of a file open for writing, on its descriptor.
bool DosSetFileAttributes(DosHandle handle, std::uint8_t attributes);

// ---- Find first and find next -------------------------------------------------------------

// The find data of one search. The public fields describe the last match; the rest is the
// search's own state, which find next resumes from.
struct DosFindData {
  std::string Name;  // the whole name as found, CP932, however long
  std::uint8_t Attributes = 0;
  std::uint16_t Time = 0;  // FAT time word of the modification time
  std::uint16_t Date = 0;  // FAT date word
  std::uint32_t Size = 0;

  // Search state, not for callers.
  std::string SearchDirectory;  // host directory searched
  std::string SearchNames;      // the host names that matched, in byte order, each ended by a NUL
  std::size_t SearchNext = 0;   // where the next name starts in SearchNames
  std::uint8_t SearchMask = 0;
};

// DOS wildcard search; `mask` is the attribute mask (0x10 directories, 0x02 hidden, 0x04
// system). True when a match is in `data`.
bool DosFindFirst(std::string_view pattern, std::uint8_t mask, DosFindData& data);
bool DosFindNext(DosFindData& data);

// Takes every file of the search, found or still to be found, as one the run reads: none is
// ever an output's target, as an open image is not (the images of a wildcard run before
// their turn).
void DosNoteMatchesRead(const DosFindData& data);

// ---- Drives and directories ---------------------------------------------------------------

// Drives are numbered 1 = A to 26 = Z.
std::uint8_t DosGetCurrentDrive();
bool DosSelectDrive(std::uint8_t drive);

// The current directory of a drive in full form ("A:\WORK", "Z:\"); drive 0 is the current
// drive. nullopt for a drive that does not exist.
std::optional<std::string> DosGetCurrentDirectory(std::uint8_t drive);

bool DosMakeDirectory(std::string_view path);

// Changes the current directory of the drive the path names (the current drive when it
// names none); the current drive stays as it is, as under DOS. A symbolic link at the
// path's last step is never followed (the change fails), so that a name taken from an
// image cannot lead out of the directory it is made in.
bool DosChangeDirectory(std::string_view path);

// The same for a path the user gave (the destination of an extraction): links in it are
// followed, as the shell follows them.
bool DosChangeToUserDirectory(std::string_view path);

// Keeps the current directory, by descriptor, for the rest of the run.
void DosKeepCurrentDirectory();

// Makes the kept directory current again, with its drive, by its descriptor: whatever its
// path leads to by then (another folder put in its place, a link), the program comes back to
// the very directory it kept. False when none is kept or it cannot be entered.
bool DosReturnToKeptDirectory();

// Sets a directory's modification time from FAT date and time words; false (and nothing
// changed) for a stamp that is no valid date or time.
bool DosSetDirectoryTime(std::string_view path, std::uint16_t date, std::uint16_t time);

struct DosFreeSpace {
  std::uint64_t AvailableClusters = 0;
  std::uint32_t BytesPerCluster = 0;
};

// Free space of a drive (0 = current); nullopt for a drive that does not exist.
std::optional<DosFreeSpace> DosGetFreeSpace(std::uint8_t drive);

// ---- Host reasons ---------------------------------------------------------------------------
// A file service that fails (opening, creating, writing, reading, making or entering a
// directory) keeps the host's reason for it until the program asks, as DOS keeps its extended
// error.

// The host's reason for the last of those services that failed since the last call (the C
// library's English text for its error number, such as "No such file or directory"), or
// empty: none failed since, or the one that failed refused what DOS refuses (a wildcard, a
// forbidden byte) and the host was not asked. The reason is taken: the next call is empty
// until another service fails.
std::string DosErrorReason();

// The host path (as CP932) of a DOS path, without looking its names up: the whole path from
// the host's root, as `ls` would name it. Empty for a drive that does not exist.
std::string DosHostPathOf(std::string_view path);

// True when `path` (CP932), taken as a host path, names an existing file or directory.
bool DosHostPathExists(std::string_view path);

// Writes `text` (CP932) and a line feed to standard error, in the form standard output has
// (UTF-8 in a UTF-8 locale), after what standard output holds has been written out.
void DosWriteErrorLine(std::string_view text);

// ---- Long names -----------------------------------------------------------------------------
// A long name (a VFAT name, given in UTF-8) reaches the host as exactly that name: in a UTF-8
// locale as its UTF-8 bytes, in any other as its CP932 bytes. The program hands it to the file
// services above as a long-name text, which they take as one name in the current directory
// (never a path or a pattern) with the rules of a host name rather than those of an 8.3 name;
// an existing name matches it with ASCII letters folded, as a DOS name matches.

// The long-name text of `utf8`; nullopt when the name has no form in the host's character set
// (outside a UTF-8 locale: a character with no CP932 form that reads back as the same), or
// when it is no name of one place: empty, "." or "..", longer than the host takes, or holding
// a control byte, a path separator, ":", "*" or "?".
std::optional<std::string> DosLongNameText(std::string_view utf8);

// True when `text` is a long-name text that DosLongNameText made.
bool DosIsLongNameText(std::string_view text);

// Writes a long name to standard output after what was written before, in the host's
// character set (on a terminal control bytes show as "?"). False, and nothing written, when
// the name has no form there.
bool DosWriteLongName(std::string_view utf8);

// ---- Memory ---------------------------------------------------------------------------------

// Size in bytes of the largest free block of conventional memory.
std::uint32_t DosLargestFreeBlock();

// A zero-filled block, or nullptr when it cannot be had; DosFree releases it.
std::uint8_t* DosAllocate(std::uint32_t size);
void DosFree(std::uint8_t* block);
