// The extraction walk: every directory of the image depth first, each entry decoded and
// matched against the file specifications, deleted entries handed to undelete, files
// written under the overwrite policy, and subdirectories read and walked (recreated in the
// destination, or flattened into it). Works in the current DOS directory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Extracts the directory held in `buffer` (`sectors` sectors) whose path in the image is
// `path` (empty for the root, else ending in a backslash) into the current directory; the
// current directory is the same again on return. The file specifications are the arguments
// from slot 3 on; reads Options.UndeleteOnly, UndeleteMode, QueryEveryFile and Subdirectories.
void ExtractDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path);
