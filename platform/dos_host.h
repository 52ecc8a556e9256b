// Private to the DOS layer: the pieces its sources share. Converts names between CP932 and
// the host's character set, resolves DOS paths onto host paths over the drive table, matches
// DOS wildcards, and delivers a pending interrupt at a service call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// True when the locale's character set is UTF-8, so that host names and words convert.
bool HostIsUtf8();

// A host name or text (the locale's bytes) as CP932; bytes that do not convert stay as they are.
std::string HostToDos(std::string_view host);

// A CP932 text in the host's character set; nullopt when it does not convert.
std::optional<std::string> DosToHost(std::string_view dos);

// A DOS path resolved onto the host: the drive (0 = A), the host names of its components
// below the drive's root (each looked up case-insensitively), and the whole host path.
struct HostPath {
  std::uint8_t Drive = 0;
  std::vector<std::string> Components;
  std::string Path;
};

// Resolves "A:\X\Y", "A:X", "\X", "X\Y", "." and ".." against the drive table; nullopt for a
// drive that does not exist. With `exactly`, names are taken as written, without looking up
// other cases among the directories' entries.
std::optional<HostPath> ResolveDosPath(std::string_view path, bool exactly = false);

// Folds ASCII lower-case letters to upper case, stepping over double-byte characters whole.
std::string FoldDosName(std::string_view name);

// DOS find-first name matching of one CP932 name against one pattern component.
bool MatchDosWildcard(std::string_view pattern, std::string_view name);

// Calls the interrupt handler when Ctrl-C arrived since the last service call.
void DeliverPendingInterrupt();
