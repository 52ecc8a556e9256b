// VFAT long names: the long-name slots that stand before a short entry, gathered while a
// directory is read, and the name they spell when they belong to that entry.
//
// A long name of N slots is stored as N entries with the attribute byte 0x0F right before its
// short entry, the last part of the name first: the first slot carries the order number N with
// 0x40 added, the ones after it N-1 down to 1. Every slot holds 13 UTF-16 code units (at bytes
// 1, 14 and 28) and the checksum of the short entry's 11 name bytes. A name that does not fill
// its last slot ends with a 0x0000 unit, and 0xFFFF units pad the rest.
//
// Use: give every entry of a directory, in order, to GatherLongName, which answers each short
// entry with its long name. The gathering is a plain value owned by whoever reads the
// directory, so a walk that enters a subdirectory in the middle of its parent keeps one per level.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fatdir/dir_entry.h"

// The most slots a long name takes: 20 slots of 13 units hold the 255 units of the longest.
inline constexpr std::size_t kMaxLongNameSlots = 20;
inline constexpr std::size_t kUnitsPerSlot = 13;

// An entry as the gathering reads it (a DirEntry converts to it).
using ConstDirEntry = std::span<const std::uint8_t, kEntrySize>;

struct LongNameGathering {
  // The units gathered so far, in the name's order: slot k (1-based) fills units
  // (k-1)*13 ... k*13-1.
  std::u16string Units = std::u16string(kMaxLongNameSlots * kUnitsPerSlot, u'\0');
  std::uint8_t Slots = 0;         // N of the run's first slot; 0: no run under way
  std::uint8_t NextOrder = 0;     // the order number the next slot must carry; 0: the short entry
  std::uint8_t Checksum = 0;      // the checksum every slot of the run carries
  std::size_t Length = 0;         // the name's length in units, from the run's first slot
};

// The checksum of an entry's 11 name bytes as its long-name slots carry it.
std::uint8_t ShortNameChecksum(ConstDirEntry entry);

// Gives the next entry of a directory to the gathering; every entry goes through it, in order.
// A long-name slot (attribute byte 0x0F, not deleted) starts a run when it carries the 0x40
// mark and continues it when it carries the next order number and the run's checksum; any
// other slot breaks the run. For a slot the result is empty. For any other entry the result is
// the long name that belongs to it, as UTF-16, and the run ends: the run gathered right before
// it, complete (order numbers N down to 1, none missing), carrying the entry's checksum, the
// entry not deleted, and its units a valid name (surrogates paired; no control character, none
// of \ / : * ? " < > |; neither "." nor ".." nor only dots and blanks). Empty when there is none.
std::u16string GatherLongName(LongNameGathering& gathering, ConstDirEntry entry);

// The UTF-8 form of a UTF-16 text. False (and `out` empty) when it holds an unpaired surrogate.
bool LongNameToUtf8(std::u16string_view name, std::string& out);
