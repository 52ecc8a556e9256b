// The one output routine: every console text of the program goes through here, and each
// line break of a text goes out as CR LF. Text that comes from an image or a host name has
// an entry of its own, which a terminal shows with its control bytes made harmless. Writes
// through the platform's standard output.
#pragma once

#include <string_view>

// From now on the program's console texts (messages, listings, questions) go nowhere: standard
// output carries the catalogue's records alone, which are written to it directly.
void SilenceConsole();

// Writes the text, each "\n" as CR LF.
void PutText(std::string_view text);

// Writes the text followed by a line end.
void PutLine(std::string_view text);

// printf-style formatting, then as PutText. Pass 32-bit values to %lu as unsigned long.
void PutFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a text taken from an image or from a host name (a file name, a label, a path). On a
// terminal every byte below 0x20 and 0x7F shows as "?", line breaks and backspaces included,
// so that a name cannot move the cursor or fake a line; pipes and files get its bytes as
// they are, with no CR put before a line feed.
void PutName(std::string_view name);

// Writes `text` (as PutText) with its first "%s" replaced by `name` (as PutName): a message
// that shows the image path.
void PutTextWithName(std::string_view text, std::string_view name);
