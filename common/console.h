// The one output routine: every console text of the program goes through here, and each
// line break of a text goes out as CR LF. Writes through the platform's standard output.
#pragma once

#include <string_view>

// Writes the text, each "\n" as CR LF.
void PutText(std::string_view text);

// Writes the text followed by a line end.
void PutLine(std::string_view text);

// printf-style formatting, then as PutText. Pass 32-bit values to %lu as unsigned long.
void PutFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
