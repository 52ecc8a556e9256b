// The catalogue run (qxmcp --catalog[=jsonl|dat] IMAGE...): every image named, found by a
// wildcard as the listing finds images, or found in a folder and below it in name order, read
// and described by its files' records and its own; an image that cannot be read is one
// refused record, and the run goes on. The DOS options, the option file and the variable
// play no part in it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The run's exit statuses: every image read whole; some image damaged or refused.
inline constexpr std::uint8_t kCatalogWholeStatus = 0;
inline constexpr std::uint8_t kCatalogDamagedStatus = 2;

// True when the first word of the command line asks for the catalogue: "--catalog" alone or
// with "=" and a form.
bool IsCatalogWord(std::string_view word);

// Runs the catalogue over the words of the command line (words[0] the program, words[1] the
// catalogue's word); the exit status. A form other than jsonl or dat, another option
// or no image: the usage text and kUsageStatus.
std::uint8_t RunCatalog(std::span<const std::string> words);
