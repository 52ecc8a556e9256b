// The fuzzing harness's shared pieces: its file helpers (qxfuzz.cpp) and the destinations it
// fills before a run with the checks after it (existing_files.cpp).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reports a finding and aborts, which the fuzzer counts as a crash.
[[noreturn]] void Fail(const std::string& what);
bool ReadFile(const std::string& path, std::string& data);
void WriteFile(const std::string& path, std::string_view data);
// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string& path);

// Equivalent: a plain file at a name that only the file system takes for the image's.
enum class SeedKind : std::uint8_t { Plain, ReadOnly, HardLink, SymbolicLink, Equivalent };

// One file that out/ holds before the run.
struct Seed {
  std::string Name;
  SeedKind Kind;
  std::string Body;
  struct stat Before;
  // Held open through the run, so that no file made after the seed is gone can get its
  // inode number and pass for it.
  int Held = -1;
};

// Fills out/ by `choice` (0: nothing; else two bits per name, less one, for up to four
// names of the image's file entries, and with `utf8` the equivalent files of the image's
// names that hold such characters) and makes SCRATCH/keep/victim; `keys` gives the bytes of
// the files' contents.
std::vector<Seed> PlantSeeds(unsigned choice, std::string_view keys, const std::string& image,
                             const std::string& scratch, const std::string& out, bool utf8);

// Fails when the victim changed, a symbolic link was replaced, an old file was changed in
// place, or, unless the run may replace files (`mayReplace`), an equivalent file changed.
void CheckSeeds(const std::vector<Seed>& seeds, const std::string& scratch, const std::string& out,
                bool mayReplace);

// Fails when a temporary file of the program is left in `path` or below.
void CheckNoTemporaryFiles(const std::string& path);
