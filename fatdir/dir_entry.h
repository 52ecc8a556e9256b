// Directory entries as stored (32 bytes, fields read by offset), what each one is, their
// decoded names, and the matching of file specifications against them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/attributes.h"

inline constexpr std::size_t kEntrySize = 32;

// One entry inside its directory's buffer; undelete writes into it in place.
using DirEntry = std::span<std::uint8_t, kEntrySize>;

// Field offsets.
inline constexpr std::size_t kEntryName = 0;          // 8 bytes, blank-padded
inline constexpr std::size_t kEntryExt = 8;           // 3 bytes, blank-padded
inline constexpr std::size_t kEntryAttributes = 11;
inline constexpr std::size_t kEntryReserved = 12;     // 10 bytes
inline constexpr std::size_t kEntryTime = 22;
inline constexpr std::size_t kEntryDate = 24;
inline constexpr std::size_t kEntryFirstCluster = 26;
inline constexpr std::size_t kEntryFileSize = 28;

inline constexpr std::uint8_t LongNameSlot = 0x0F;  // the whole attribute byte of a long-name slot

inline constexpr std::uint8_t DeletedMark = 0xE5;
inline constexpr std::uint8_t EndOfDirectory = 0x00;
inline constexpr std::uint8_t RealE5Mark = 0x05;  // a name that really begins with 0xE5

std::uint8_t EntryAttributes(DirEntry entry);

// What an entry of a directory is, as every walk takes it.
enum class EntryKind : std::uint8_t {
  End,        // the first byte 0: this entry and every one after it are unused
  Slot,       // a long-name slot (attributes 0x0F): neither file nor directory
  Label,      // any other entry with the volume-label bit
  Dot,        // ".", "..", and any other name that begins with a dot
  Directory,
  File,
};
struct EntryClass {
  EntryKind Kind;
  bool Deleted;  // its first byte is DeletedMark
};
EntryClass ClassifyEntry(DirEntry entry);

std::uint16_t EntryTime(DirEntry entry);
std::uint16_t EntryDate(DirEntry entry);
std::uint16_t EntryFirstCluster(DirEntry entry);
std::uint32_t EntryFileSize(DirEntry entry);

// The entry at byte offset `offset` of a directory buffer.
DirEntry EntryAt(std::span<std::uint8_t> directory, std::size_t offset);

// Bytes a directory of `sectors` sectors of the image (Image.Geometry.SectorSize) spans
// (32-bit, so large directories are scanned whole).
std::uint32_t DirectoryBytes(std::uint16_t sectors);

// Bytes of `directory` that the directory scan visits: DirectoryBytes(sectors), never past
// the last whole entry of the buffer. The scan takes entries at 0, 32, 64 ... below this,
// and ends early at the first entry whose first byte is EndOfDirectory.
std::size_t DirectoryScanBytes(std::span<const std::uint8_t> directory, std::uint16_t sectors);

struct DecodedEntryRecord {
  std::string PaddedName;  // the name field, blanks kept; first byte mapped (0xE5 -> "?", 0x05 -> 0xE5)
  std::string PaddedExt;   // the extension field, blanks kept
  std::string FullName;    // NAME.EXT as DOS writes it
  std::uint32_t FileSize = 0;
};

// The entry's decoded names and size.
DecodedEntryRecord DecodeEntry(DirEntry entry);

// Removes the blanks at the end of a text: those that pad a name or extension field.
void StripTrailingSpaces(std::string& text);

// True when the file specification matches the decoded entry.
bool MatchFileSpec(std::string_view spec, const DecodedEntryRecord& entry);

// True when every position of `part` matches `pattern` (ASCII letters folded, "?" any).
bool ComparePadded(std::string_view part, std::string_view pattern);
