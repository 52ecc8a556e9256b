// Listing output in the manner of DIR: the volume label and serial number, one heading per
// directory, entry lines, count lines, the grand total, the free space, and the hidden entry
// dump; also the small printers that extraction and undelete share. Owns ListingTotals and
// the collected long-name slots.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fatdir/dir_entry.h"

struct ListingTotalsRecord {
  std::uint16_t TotalEntries;
  std::uint32_t TotalBytes;
};

extern ListingTotalsRecord ListingTotals;
extern std::array<std::uint8_t, 1024> LongNameSlots;  // up to 32 slots of 32 bytes
extern std::uint16_t LongNameBytes;

// Clears the totals and the collected long-name slots before each image.
void ResetListing();

void ShowVolumeInfo();
void ListDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path);
void PrintDirectoryHeading(std::string_view path);
void PrintPaddedName();
void PrintDottedName(std::uint8_t directoryFlag);
void PrintEntryDetails(DirEntry entry, std::uint8_t attributes, std::uint32_t size, std::uint16_t date,
                       std::uint16_t time);
void PrintCountLine(std::uint16_t count, std::uint32_t bytes);
void PrintGrandTotal();
void PrintFreeSpace();
void HexDump(std::span<const std::uint8_t> bytes);
void CollectLongNameSlot(DirEntry entry);
