// Attributes and time stamps of what an extraction makes: a written file gets its entry's
// date and time and, unless option Z is given, its attributes, and is closed at once or held
// for a batch close; a subdirectory is made and entered, with its entry's stamp under
// option T. Reads Options.CopyAttributes, Options.DeferClose and Options.DirectoryTimes.
#pragma once

#include <cstdint>
#include <string_view>

#include "fatdir/dir_entry.h"

// Finishes the top output file of OutputStack: a replacement cut short by a full disk
// (OutputCutShort, OutputReplaces) is taken back; any other file gets the entry's stamp and
// attributes, takes its name (`name`, as created), and is closed unless it may be held. A
// replacement whose data cannot be written out, or that cannot take its name, is reported
// with message (8) when the disk or the quota was found full, else (7).
void FinishOutputFile(DirEntry entry, std::string_view name);

// The stamp a made directory is to carry, set again once the walk leaves it (making files
// inside a directory moves its time on this host).
struct DirectoryStamp {
  bool Pending = false;
  std::uint16_t Date = 0;
  std::uint16_t Time = 0;
};

// Makes (or reuses) the directory `name` for the entry and enters it; a name that cannot be a
// directory here, or one that cannot be entered, ends the program with message (3).
DirectoryStamp MakeOutputDirectory(DirEntry entry, std::string_view name);

// Sets the stamp of the directory `name` in the current directory again, when one is pending;
// the replacements held back are settled first, as their renames would move it.
void RestampDirectory(std::string_view name, const DirectoryStamp& stamp);

// Settles every replacement held back: each takes its name, or is reported with message (8)
// when the disk or the quota was found full as its data was written out, else (7), naming
// the file; the old file then stays.
void SettleHeldReplacements();
