// Listing output in the manner of DIR: the volume label and serial number, one heading per
// directory, entry lines, count lines, the grand total, the free space, and the hidden entry
// dump; also the small printers that extraction and undelete share. Owns ListingTotals and
// the collected long-name slots.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fatdir/dir_entry.h"
#include "fatdir/long_name.h"

struct ListingTotalsRecord {
  std::uint16_t TotalEntries;
  std::uint32_t TotalBytes;
};

extern ListingTotalsRecord ListingTotals;
extern std::array<std::uint8_t, 1024> LongNameSlots;  // up to 32 slots of 32 bytes
extern std::uint16_t LongNameBytes;

// The attribute letters of an entry's line: R, H, S and A in positions 1, 3, 5 and 7, "_" for
// a bit that is not set ("R _ _ A").
std::string AttributeLetters(std::uint8_t attributes);

// Clears the totals and the collected long-name slots before each image.
void ResetListing();

// The volume lines: the image path (ImagePath), the last label entry of the root directory
// (RootDirBuffer) and, when the boot sector (BootSector) has an extended signature, its serial.
void ShowVolumeInfo();

// The last label entry of the root directory (RootDirBuffer): its 11 bytes up to a NUL (a
// first byte 05 read as E5); empty when there is none.
std::string VolumeLabelText();

// The boot sector's serial number, when it has an extended signature.
std::optional<std::uint32_t> VolumeSerial();

// Lists one directory (`sectors` sectors of `buffer`) under the heading `path`, each entry
// decoded (a deleted one judged by JudgeRecovery), and its count line; adds to ListingTotals.
// Reads Options.SingleDirectoryListing, UndeleteMode, UndeleteOnly and DumpEntries.
void ListDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path);

// "ディレクトリは \" and the path, then an empty line.
void PrintDirectoryHeading(std::string_view path);

// The entry's name and extension as blank-padded fields with a blank between and after.
void PrintPaddedName(const DecodedEntryRecord& entry);

// The entry's name, a dot and its extension, a blank, and "<DIR> " for a directory: the start
// of an extraction's line.
void PrintDottedName(const DecodedEntryRecord& entry, bool directory);

// The rest of an entry's line: size or "<DIR>", date, time and attribute letters, then the
// long name (UTF-8) when one is given and has a form in the host's character set. The line of
// a deleted entry judged unrecoverable ends with message (9) instead.
void PrintEntryDetails(std::uint8_t attributes, std::uint32_t size, std::uint16_t date, std::uint16_t time,
                       std::string_view longName = {}, bool unrecoverable = false);

// The entry's long name in UTF-8 when Options.LongNames is set and the slots gathered before it
// hold a valid one; empty otherwise. Every entry of a directory goes through it, in order.
std::string EntryLongName(LongNameGathering& gathering, DirEntry entry);

void PrintCountLine(std::uint16_t count, std::uint32_t bytes);

// The grand total of ListingTotals.
void PrintGrandTotal();

// The free space of the image: the free clusters of the FAT as loaded (FatTable, up to
// LastCluster) times the cluster size.
void PrintFreeSpace();

// The bytes in hexadecimal, 16 to a line.
void HexDump(std::span<const std::uint8_t> bytes);

// Keeps a long-name slot in LongNameSlots for the hex dump of the entry it belongs to.
void CollectLongNameSlot(DirEntry entry);
