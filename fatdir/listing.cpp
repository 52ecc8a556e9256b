#include "fatdir/listing.h"

#include <algorithm>
#include <string>

#include "common/console.h"
#include "common/messages.h"
#include "common/records.h"
#include "common/sjis.h"
#include "extract/undelete.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/geometry.h"

ListingTotalsRecord ListingTotals{};
std::array<std::uint8_t, 1024> LongNameSlots{};
std::uint16_t LongNameBytes = 0;

namespace {

// ディレクトリは \%s\n\n
constexpr const char* kHeadingFormat = "\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xcd \x5c%s\n\n";
// %9u 個      %10lu バイトのファイルがあります.\n
constexpr const char* kCountFormat =
    "%9u \x8c\xc2      %10lu \x83o\x83" "C\x83g\x82\xcc\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x82\xa0\x82\xe8\x82\xdc"
    "\x82\xb7.\n";
// \nファイルリスト総数:
constexpr std::string_view kTotalText = "\n\x83t\x83@\x83" "C\x83\x8b\x83\x8a\x83X\x83g\x91\x8d\x90\x94:";
// (18 blanks)%10lu バイトが使用可能です.\n
constexpr const char* kFreeFormat =
    "                  %10lu \x83o\x83" "C\x83g\x82\xaa\x8eg\x97p\x89\xc2\x94\x5c\x82\xc5\x82\xb7.\n";
// ありません.
constexpr std::string_view kNoLabelText = "\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1.";
// \n ドライブ %s のボリュームラベルは%s\n
constexpr const char* kLabelFormat =
    "\n \x83h\x83\x89\x83" "C\x83u %s \x82\xcc\x83{\x83\x8a\x83\x85\x81[\x83\x80\x83\x89\x83x\x83\x8b\x82\xcd%s\n";
// (blank)ボリュームシリアル番号は %02X%02X-%02X%02X\n
constexpr const char* kSerialFormat =
    " \x83{\x83\x8a\x83\x85\x81[\x83\x80\x83V\x83\x8a\x83" "A\x83\x8b\x94\xd4\x8d\x86\x82\xcd %02X%02X-%02X%02X\n";

constexpr std::size_t kBootSignatureOffset = 0x26;
constexpr std::uint8_t kExtendedBootSignature = 0x29;
constexpr std::size_t kSerialOffset = 0x27;  // 4 bytes, little-endian
constexpr std::size_t kReservedLength = 10;
constexpr std::size_t kLabelLength = 11;     // name and extension taken as one text
constexpr std::size_t kDumpLineBytes = 16;

// FAT date and time words unpacked in one place: shifts and masks, no bitfields.
struct EntryStamp {
  unsigned Year;  // two digits: years from 2000 on show as 00, 01 ...
  unsigned Month;
  unsigned Day;
  unsigned Hours;
  unsigned Minutes;
  unsigned Seconds;
};

EntryStamp UnpackStamp(std::uint16_t date, std::uint16_t time) {
  return {
      .Year = (1980u + (date >> 9)) % 100u,
      .Month = (date >> 5) & 15u,
      .Day = date & 31u,
      .Hours = (time >> 11) & 31u,
      .Minutes = (time >> 5) & 63u,
      .Seconds = (time & 31u) * 2u,
  };
}

// R, H, S and A in positions 1, 3, 5 and 7, "_" for a bit that is not set.
std::string AttributeLetters(std::uint8_t attributes) {
  std::string letters = "_ _ _ _";
  if (attributes & AttrReadOnly) letters[0] = 'R';
  if (attributes & AttrHidden) letters[2] = 'H';
  if (attributes & AttrSystem) letters[4] = 'S';
  if (attributes & AttrArchive) letters[6] = 'A';
  return letters;
}

// The label text of one label entry: a blank, then the 11 bytes up to a NUL.
std::string LabelText(DirEntry entry) {
  std::string text = " ";
  for (std::size_t i = 0; i < kLabelLength && entry[kEntryName + i] != 0; ++i) {
    std::uint8_t byte = entry[kEntryName + i];
    if (i == 0 && byte == RealE5Mark) byte = DeletedMark;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

}  // namespace

void ShowVolumeInfo() {
  std::string label(kNoLabelText);
  const std::span<std::uint8_t> root(RootDirBuffer);
  const std::size_t end = DirectoryScanBytes(root, ImageGeometry.RootDirSectors);
  // Every label entry replaces the one before, so the last of several wins.
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(root, offset);
    if (entry[0] == EndOfDirectory) break;
    if (entry[0] == DeletedMark) continue;
    const std::uint8_t attributes = EntryAttributes(entry);
    if ((attributes & AttrVolumeLabel) == 0 || attributes == LongNameSlot) continue;
    label = LabelText(entry);
  }
  PutFormat(kLabelFormat, ImagePath.c_str(), label.c_str());
  if (BootSector[kBootSignatureOffset] == kExtendedBootSignature) {
    // The 32-bit little-endian serial number, most significant byte first.
    const auto serialByte = [](std::size_t i) { return static_cast<unsigned>(BootSector[kSerialOffset + i]); };
    PutFormat(kSerialFormat, serialByte(3), serialByte(2), serialByte(1), serialByte(0));
  }
}

void ListDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path) {
  PutText(Options.SingleDirectoryListing == 1 ? " " : "\n");
  PrintDirectoryHeading(path);
  std::uint16_t count = 0;
  std::uint32_t bytes = 0;
  const std::size_t end = DirectoryScanBytes(buffer, sectors);
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(buffer, offset);
    if (entry[0] == EndOfDirectory) break;
    const std::uint8_t attributes = EntryAttributes(entry);
    // Slots are gathered before any test, so those of a skipped entry wait for the next listed one.
    if (attributes == LongNameSlot) CollectLongNameSlot(entry);
    if (entry[0] == DeletedMark && Options.UndeleteMode == 0) continue;
    if (attributes & AttrVolumeLabel) continue;
    DecodeEntry(entry);
    if (Options.UndeleteOnly == 1 && DecodedEntry.PaddedName[0] != '?') continue;
    ++count;
    ++ListingTotals.TotalEntries;
    bytes += DecodedEntry.FileSize;
    ListingTotals.TotalBytes += DecodedEntry.FileSize;
    PrintPaddedName();
    PrintEntryDetails(entry, attributes, DecodedEntry.FileSize, EntryDate(entry), EntryTime(entry));
    if (Options.DumpEntries == 1) {
      if (LongNameBytes > 0) HexDump(std::span<const std::uint8_t>(LongNameSlots).first(LongNameBytes));
      if (LongNameBytes > 0 || AnyNonZero(entry.subspan(kEntryReserved, kReservedLength))) {
        HexDump(entry);
        PutText("\n");
      }
    }
    LongNameBytes = 0;
  }
  PrintCountLine(count, bytes);
}

void PrintDirectoryHeading(std::string_view path) { PutFormat(kHeadingFormat, std::string(path).c_str()); }

void PrintPaddedName() { PutFormat("%s %s ", DecodedEntry.PaddedName.c_str(), DecodedEntry.PaddedExt.c_str()); }

void PrintDottedName(std::uint8_t directoryFlag) {
  PutFormat("%s.%s ", DecodedEntry.PaddedName.c_str(), DecodedEntry.PaddedExt.c_str());
  if (directoryFlag != 0) PutText("<DIR> ");
}

void PrintEntryDetails(DirEntry entry, std::uint8_t attributes, std::uint32_t size, std::uint16_t date,
                       std::uint16_t time) {
  if (attributes & AttrDirectory) {
    PutText("<DIR>     ");
  } else {
    PutFormat("%9lu ", static_cast<unsigned long>(size));
  }
  const EntryStamp stamp = UnpackStamp(date, time);
  // Nothing is range-checked: month 0 or second 62 print as stored.
  PutFormat("%02u-%02u-%02u   %2u:%02u:%02u   %s ", stamp.Year, stamp.Month, stamp.Day, stamp.Hours, stamp.Minutes,
            stamp.Seconds, AttributeLetters(attributes).c_str());
  if (entry[0] == DeletedMark && UndeleteEntry(entry) == 0) {
    ReportBadCluster();  // prints its message as the end of this line
    return;
  }
  PutText("\n");
}

void PrintCountLine(std::uint16_t count, std::uint32_t bytes) {
  PutFormat(kCountFormat, static_cast<unsigned>(count), static_cast<unsigned long>(bytes));
}

void PrintGrandTotal() {
  PutLine(kTotalText);
  PrintCountLine(ListingTotals.TotalEntries, ListingTotals.TotalBytes);
}

void PrintFreeSpace() {
  // The FAT as loaded: chains that the undelete check builds in FatTable do not count.
  const std::size_t last = std::min<std::size_t>(LastCluster, SavedFatTable.size() - 1);
  std::uint32_t freeClusters = 0;
  for (std::size_t k = 0; k <= last; ++k) {
    if (SavedFatTable[k] == 0) ++freeClusters;
  }
  PutFormat(kFreeFormat, static_cast<unsigned long>(freeClusters * ImageGeometry.ClusterSize));
}

void HexDump(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    PutFormat(" %02X", static_cast<unsigned>(bytes[i]));
    if ((i + 1) % kDumpLineBytes == 0) PutText("\n");
  }
}

void CollectLongNameSlot(DirEntry entry) {
  // The buffer holds 32 slots; slots beyond them are dropped, the first 32 kept.
  if (LongNameBytes + kEntrySize > LongNameSlots.size()) return;
  std::copy(entry.begin(), entry.end(), LongNameSlots.begin() + LongNameBytes);
  LongNameBytes = static_cast<std::uint16_t>(LongNameBytes + kEntrySize);
}
