// Finding and opening image files: the extension list, the wildcard search that yields one
// image per call, and the reset of every per-image state of image/. Owns the search state and
// sets ImagePath and ImageHandle (image/loaded); calls the DOS find services and the probe
// (image/forms). The top of image/.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/loaded.h"
#include "platform/dos.h"

inline constexpr std::size_t kPathLimit = 127;  // characters a path buffer holds

// Tried in this order for a name without extension, then the name as given. After the raw
// and headered names come the usual names of PC-98 disk images (raw and D88), then those of
// the record-based and compressed forms.
inline constexpr std::array<std::string_view, 33> ImageExtensions = {
    "qxm", "qxn", "dat", "2hd", "2hc", "2hq", "125", "121", "144", "2dd", "640", "720",
    "dsk", "vol", "fd ", "fdd", "img", "fdi", "2d ", "320", "360", "hdm", "d88", "d98",
    "nfd", "dim", "imd", "td0", "cqm", "hfe", "dcp", "dcu", "dip"};

enum class SearchState : std::uint8_t {
  SearchContinue = 0,
  SearchStart = 1,
  SearchAfterCommand = 2,
};

extern SearchState ImageSearchState;

// Forgets the last image before the next one is opened: no image open, and the loaded
// image's facts cleared by their owner.
void ResetImage();

enum class NextImage : std::uint8_t {
  Found,    // ImagePath names the next image file (or the base pattern, which no file matched)
  NoMore,   // no further image
  Command,  // the first argument is a one-letter command
};

// The search of OpenNextImage without the open.
NextImage FindNextImage();

// The next image, and when Found, its file open and probed. Ends the program with message
// (1) when the chosen file cannot be opened.
NextImage OpenNextImage();
