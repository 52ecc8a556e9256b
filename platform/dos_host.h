// Private to the DOS layer: the pieces its sources share. Converts names between CP932 and
// the host's character set, resolves DOS paths onto host paths over the drive table, matches
// DOS wildcards, maps attributes and FAT stamps onto the host's, and delivers a pending
// interrupt at a service call. Declares the state that more than one source of the layer
// reads; each item is defined once, in the source named at its section.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct DosFindData;

// ---- Character sets (dos_charset.cpp) ----

// Set at startup from the locale: its character set is UTF-8.
extern bool LocaleIsUtf8;

// A CP932 text in UTF-8, whole; nullopt when a byte or pair in it has no UTF-8 form.
std::optional<std::string> Cp932ToUtf8(std::string_view dos);

// A UTF-8 text in CP932, whole; nullopt when it is not UTF-8 or a character in it has no
// CP932 form.
std::optional<std::string> Utf8ToCp932(std::string_view host);

// The length of the text's leading run of ASCII bytes (all of it when it is plain ASCII).
std::size_t AsciiPrefixLength(std::string_view text);

// Appends a CP932 text to `out` in UTF-8, each byte or pair with no UTF-8 form and each lone
// lead byte as U+FFFD, the text after it going on; the host bytes that HostToDos carried as
// pairs come out as the UTF-8 characters they make (U+FFFD for a byte of none, and for a C1
// control). With `holdLastLead` a lead byte that ends the text, or carried bytes that end it
// within a character, are left unconverted. Returns how many bytes of the text were converted.
std::size_t AppendCp932AsUtf8(std::string_view text, bool holdLastLead, std::string& out);

// A host name or text (the locale's bytes) as CP932. In a UTF-8 locale each character that
// CP932 has and gives back as the same bytes is converted; every byte of any other character,
// and every byte of no character, is carried as a pair of CP932's empty row 0x85, which
// DosToHost turns back into that byte and the console shows as the host's character. So
// DosToHost(HostToDos(name)) is the name, byte for byte.
std::string HostToDos(std::string_view host);

// A CP932 text in the host's character set, the bytes that HostToDos carried put back;
// nullopt when it does not convert.
std::optional<std::string> DosToHost(std::string_view dos);

// ---- Host reasons (dos_errors.cpp) ----

// The reason of a failing service for DosErrorReason: the C library's text for `code`; 0 forgets
// the reason kept (a service that begins, or one that refuses without asking the host).
void NoteHostError(int code);

// Writes the bytes to standard error whole, going on after an interruption; gives up quietly,
// as standard error is the last place to report to.
void WriteStandardError(std::string_view bytes);

// ---- Long names (dos_long_names.cpp) ----

// The host name that a long-name text stands for; nullopt for any other text.
std::optional<std::string_view> LongNameHostForm(std::string_view text);

// The key under which the kept names of a directory hold a DOS name or a long-name text:
// FoldDosName of its DOS form.
std::string FoldedNameKey(std::string_view name);

// The CP932 form of a UTF-8 text that reads back as the same text; nullopt when it has none.
std::optional<std::string> ExactCp932Form(std::string_view utf8);

// ---- Drives and paths (dos_drives.cpp) ----

struct Drive {
  bool Exists = false;
  std::string Root;                  // host path of the root, "" for the host's "/"
  std::vector<std::string> Current;  // host names below the root
};

inline constexpr std::uint8_t kDriveCount = 26;
inline constexpr std::uint8_t kDriveZ = 25;
extern Drive DriveTable[kDriveCount];
extern std::uint8_t CurrentDrive;  // index into DriveTable (0 = A)

// A host path made of a root ("" for "/") and the names below it.
std::string JoinHostPath(const std::string& root, const std::vector<std::string>& components);

// The names of a host path, split at slashes, with "." dropped and ".." taking back the name
// before it.
std::vector<std::string> SplitHostPath(std::string_view path);

// The drive whose root is the longest prefix of a host path (Z: when no mapped drive fits),
// and the remaining components.
std::uint8_t DriveOfHostPath(const std::vector<std::string>& components, std::vector<std::string>& rest);

// "A:\X\Y" for the drive and the host names below its root.
std::string DosFormOf(std::uint8_t drive, const std::vector<std::string>& components);

// A DOS path resolved onto the host: the drive (0 = A), the host names of its components
// below the drive's root (each looked up case-insensitively), the whole host path, and the
// path to hand to the host's calls. A relative path on the current drive is handed on
// relative to the working directory, which is that drive's current directory: a name in the
// current directory is then reached through the directory the process holds, never through
// a whole path put together from names, and a directory deeper than the host's path limit
// still works.
struct HostPath {
  std::uint8_t Drive = 0;
  std::vector<std::string> Components;
  std::string Path;
  std::string Access;
  bool Found = true;  // the last name was found among its directory's entries
};

// Resolves "A:\X\Y", "A:X", "\X", "X\Y", "." and ".." against the drive table; nullopt for a
// drive that does not exist. With `exactly`, names are taken as written, without looking up
// other cases among the directories' entries.
std::optional<HostPath> ResolveDosPath(std::string_view path, bool exactly = false);

// Lets go of the directories the current one was entered from (a new start, another drive).
void ForgetLevelsLeft();

// ---- Kept directory names (dos_names.cpp) ----

// The host name under which the DOS name `name` stands in the directory (`key` its whole
// path, `access` the path to reach it by): the converted name when it exists as given, else
// the first entry (in byte order) whose DOS form equals it with ASCII letters folded, else
// the converted name (for a name still to be made). `found` tells which.
std::string LookUpComponent(const std::string& key, const std::string& access, const std::string& name,
                            bool& found);

// The host names of a directory (resolved) whose DOS form equals `name` with ASCII letters
// folded, in byte order. The directory's names are read once and kept while the program
// looks up names in it.
std::vector<std::string> HostNamesFor(const HostPath& directory, std::string_view name);

// Adds a name the program has just made to the kept names of its directory.
void NoteNameMade(const HostPath& made);

// Drops the kept names, so that the next lookup reads its directory again; the names of the
// run's kept directory are set aside until the program returns to it by its descriptor.
// Called whenever the working directory changes.
void ForgetDirectoryNames();

// The working directory, whose path in the drive table is `key`, is kept for the run: its
// names, once read, last while the program comes back to it by its descriptor.
void KeepDirectoryNames(const std::string& key);

// Whether the working directory is the kept directory, entered by its descriptor.
bool KeptDirectoryIsCurrent();

// The program is back in the kept directory by its descriptor: its names set aside are
// taken back, with those the program made there.
void TakeBackKeptNames();

// ---- Wildcards (dos_wildcard.cpp) ----

// FoldDosName (common/sjis.h) folds the names that the matching below takes.

// DOS find-first name matching of one CP932 name against one pattern component.
bool MatchDosWildcard(std::string_view pattern, std::string_view name);

// The same for a pattern and a name already folded (FoldDosName), for a search that matches
// one pattern against many names.
bool MatchFoldedDosWildcard(std::string_view foldedPattern, std::string_view foldedName);

// True when the (folded) name is a valid 8.3 DOS name.
bool IsDosShortName(std::string_view folded);

// ---- Attributes and time stamps (dos_files.cpp) ----

// The attribute byte kept in the extended attribute, or nullopt when there is none.
std::optional<std::uint8_t> ReadStoredAttributes(const std::string& path, bool followLink);

// The DOS attribute byte of an entry from its status and its stored byte: the directory and
// read-only bits follow the host, the others the stored byte (archive when there is none).
std::uint8_t AttributesOf(const struct stat& info, std::optional<std::uint8_t> stored);

// The extended attribute that keeps the whole attribute byte, in the text form Samba reads.
inline constexpr const char* kAttributeName = "user.DOSATTRIB";

// A file's permission bits for DOS attributes: read-only clears every write bit, clearing it
// restores the owner's write bit.
mode_t ModeForAttributes(mode_t mode, std::uint8_t attributes);

// The attribute byte as the extended attribute holds it ("0x21"); its length.
int StoredAttributeText(std::uint8_t attributes, char (&text)[8]);

// FAT date and time words of a host time (local time), held to 1980-2107.
void ToFatStamp(time_t when, std::uint16_t& date, std::uint16_t& time);

// The host time of FAT date and time words (local time); nullopt when it cannot be formed.
std::optional<struct timespec> FromFatStamp(std::uint16_t date, std::uint16_t time);

// A stamp that DOS's set-date and set-time services would take.
bool IsValidFatStamp(std::uint16_t date, std::uint16_t time);

// Sets the attributes, date, time and size (held to 32 bits; 0 for a directory) of find data
// from a file's status and its DOS attribute byte; the name is the caller's.
void DescribeFound(const struct stat& info, std::uint8_t attributes, DosFindData& data);

// ---- Output files (dos_output.cpp) ----

// Keeps the identity of a file opened for reading, which is then never an output's target.
void NoteFileRead(const struct stat& info);

// ---- Replacements (dos_replace.cpp) ----

// Whether the running user may replace the existing file `name` of `directory` (its status
// `old`): only where a write to it would be allowed, or where it is read-only, the caller takes
// its protection off (`overProtected`) and the user may do so. Sets errno when not.
bool MayReplace(int directory, const char* name, const struct stat& old, bool overProtected);

// Gives the file open on `to`, which is to replace `name` of `directory` (status `old`), what
// the old file carried beyond the image's facts: owner and group where the running user may
// set them, ACLs and extended attributes but the DOS attribute byte, and its permissions,
// writable.
void TakeOverFacts(int directory, const char* name, const struct stat& old, int to);

// Whether the file system on `device` records no change made after a file's data began to be
// written before that data (ext4 in its ordered mode): there a replacement's write-out need
// only be begun before its rename; elsewhere it is waited for.
bool WritesDataFirst(dev_t device);

// How far a write-out goes: begun, or also waited for.
enum class WriteOutStep : std::uint8_t { Begin, Wait };

// Writes out the data of the file open on `fd` (begun, or waited for); 0, or the errno of the
// failure (a write error, a full disk or quota reported late). Safe in a signal handler.
int WriteOut(int fd, WriteOutStep step);

// Settles a whole replacement (open on `fd`, made on `device`) before it takes the old name:
// its data's writing begun where the file system records it before the rename, else written
// and waited for, and the file closed (the descriptor is closed whatever the outcome). 0, or
// the errno of the failure (a write error, a full disk or quota reported late, a failed close).
int SettleReplacement(int fd, dev_t device);

// What tells a file from another over a run: its device and inode number, or where the number
// differs, its size and time. FAT-family file systems (vfat, exFAT, also through FUSE) give a
// file a new number each time they read it back into the cache, while its size and time stay
// as they are on the disk (its change time does not: FAT keeps none).
struct FileMark {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  struct timespec Modified = {};
};
FileMark MarkOf(const struct stat& info);

// Whether `now` is the file `mark` was taken of. Safe in a signal handler.
bool IsMarked(const struct stat& now, const FileMark& mark);

// Sets a whole, settled replacement, `temporary` in `directory`, in the old file's place: one
// rename over `name`, which the file system makes at once or not at all, while the name still
// holds the old file (`old`) or nothing. 0, or the errno of the failure: EISDIR or EEXIST when
// the name has become something else (a directory, a link, another file). Safe in a signal
// handler.
int TakeOldName(int directory, const char* temporary, const char* name, const FileMark& old);

// ---- Held replacements (dos_held.cpp) ----

// A replacement that is whole and closed, as its commit hands it over.
struct FinishedReplacement {
  int Directory;        // the directory it is made in (the caller keeps its descriptor)
  dev_t DirectoryDevice;
  ino_t DirectoryInode;
  const char* Name;     // the host name it ends under
  const char* Temporary;
  FileMark Old;         // the file it replaces
  nlink_t OldLinks;
  const std::string* Path;  // its whole host path, as messages show it
};

// What became of a finished replacement offered to the table of held ones.
enum class HoldResult : std::uint8_t {
  Held,     // closed and held (a version held before of the same file is removed)
  NotHeld,  // nothing is held now, or there is no room: the caller settles it, still open
  Failed,   // its close failed (the errno in `error`): the caller takes it back
};

// Offers a finished replacement, open on `fd`, to the table of held ones.
HoldResult HoldReplacement(const FinishedReplacement& file, int fd, int& error);

// The held replacement of the file found at `name` (status `found`) in the directory `fd`
// reaches: the directory it lies in is told by `fd` and `path` as fstatat takes them, and looked
// at only when the old file has other names. Its temporary file's status and stored attribute
// byte are set in `info` and `stored`; false when none is held, which leaves them alone.
bool LookAtHeldVersion(const struct stat& found, std::string_view name, int fd, const char* path, struct stat& info,
                       std::optional<std::uint8_t>& stored);

// The temporary file of the held version of that file, for a replacement that follows it to
// take its facts from (`directory` and `temporary` are set); false when none is held.
bool HeldVersionOf(const struct stat& found, std::string_view name, int fd, const char* path, int& directory,
                   const char*& temporary);

// Settles every held replacement without a word (the program is ending: by a signal too).
// Safe in a signal handler.
void SettleHeldQuietly();

// Before a handle is closed: a created file not yet committed is committed, and its slot freed.
void CloseOutputFile(int handle);

// Before the current directory changes: the directory held for the files made in it is let
// go (closed once no unfinished file needs it), and the next file held in the new one.
void ForgetHeldDirectory();

// Removes every created file not committed yet (a new file, a replacement's temporary file);
// safe in a signal handler.
void RemoveUnfinishedFiles();

// Once per run, before the terminal is put into key mode or an output file is made: the
// signals that end a program by default (but those the parent left ignored, as nohup does;
// SIGPIPE too, which a closed standard output raises while a file is being written) first
// remove the unfinished files and restore the terminal, then end the program as before.
// SIGINT is the program's own Ctrl-C, which ends it through the exit function; only before
// the program has set its handler does SIGINT end it here too (dos_start.cpp).
void InstallEndingHandlers();

// Holds the ending signals back (SIGINT too, while it is one of them) while an output file
// is made and entered in the table, so that none ends the program between the two and leaves
// a file that nothing removes; ReleaseEndingSignals lets them through again, and one that
// came meanwhile then ends the program with the file removed. No system call either way.
void HoldEndingSignals();
void ReleaseEndingSignals();

// ---- Mapped files (dos_map.cpp) ----

// Ends the mapping of the file open on `handle`, if it is the one mapped; for its closing.
void UnmapFileOf(int handle);

// ---- Console (dos_console.cpp) ----

extern int StdoutIsTerminal;  // -1 until the first write asks
extern int StdinIsTerminal;   // -1 until the first key asks
extern std::string PendingBytes;  // the start of a character split between two flushes
extern std::string KeyQueue;  // bytes of a typed character still to be handed out as keys

extern bool StdoutFailed;     // a write to standard output has failed; later output is dropped

// Writes out the console's buffer; `final` also writes a lead byte still waiting for its
// trail byte. A failed write sets StdoutFailed; a closed pipe ends the program as SIGPIPE does.
void FlushOutput(bool final);

// Puts the terminal back as it was when key mode took it over.
void RestoreTerminal();

// ---- Program end, interrupt and service calls (dos_start.cpp) ----

// Ends the program once a write to standard output has failed, wherever the run is: with the
// write-failure status and text the program gave DosStartup, or with its interrupted status
// while the interrupt handler runs.
[[noreturn]] void EndAfterStdoutFailure();

extern void (*InterruptHandler)();
extern volatile sig_atomic_t InterruptPending;
// Set while the interrupt handler runs, whose end keeps the interrupted status.
extern bool InterruptRunning;

// Every service call of the layer begins here: it counts the call, then calls the interrupt
// handler when Ctrl-C arrived since the last service call. Returns the number of this call,
// by which find first tells that no other service call came between two searches.
std::uint64_t DeliverPendingInterrupt();

// Counts a service call that must not run the interrupt handler (one made on the way out).
void CountServiceCall();
