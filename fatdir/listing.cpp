#include "fatdir/listing.h"

#include <algorithm>
#include <string>

#include "common/bytes.h"
#include "common/fat_stamp.h"
#include "common/format.h"
#include "console/console.h"
#include "console/messages.h"
#include "console/records.h"
#include "fatdir/recovery.h"
#include "image/discovery.h"
#include "image/fat_table.h"
#include "image/loaded.h"
#include "platform/dos.h"

ListingTotalsRecord ListingTotals{};
std::array<std::uint8_t, 1024> LongNameSlots{};
std::uint16_t LongNameBytes = 0;

namespace {

// The texts of the listing, cut where the numbers and names go in.
// ディレクトリは \ (then the path and two line ends)
constexpr std::string_view kHeadingText = "\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xcd \x5c";
// (count in 9 columns) 個      (bytes in 10 columns) バイトのファイルがあります.
constexpr std::string_view kCountPieces[2] = {
    " \x8c\xc2      ",
    " \x83o\x83" "C\x83g\x82\xcc\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7.\n"};
// \nファイルリスト総数:
constexpr std::string_view kTotalText = "\n\x83t\x83@\x83" "C\x83\x8b\x83\x8a\x83X\x83g\x91\x8d\x90\x94:";
// (18 blanks, bytes in 10 columns) バイトが使用可能です.
constexpr std::string_view kFreeText = " \x83o\x83" "C\x83g\x82\xaa\x8eg\x97p\x89\xc2\x94\x5c\x82\xc5\x82\xb7.\n";
// ありません.
constexpr std::string_view kNoLabelText = "\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1.";
// \n ドライブ (image path) のボリュームラベルは(label)
constexpr std::string_view kLabelPieces[2] = {
    "\n \x83h\x83\x89\x83" "C\x83u ",
    " \x82\xcc\x83{\x83\x8a\x83\x85\x81[\x83\x80\x83\x89\x83x\x83\x8b\x82\xcd"};
// (blank)ボリュームシリアル番号は (serial as XXXX-XXXX)
constexpr std::string_view kSerialText =
    " \x83{\x83\x8a\x83\x85\x81[\x83\x80\x83V\x83\x8a\x83" "A\x83\x8b\x94\xd4\x8d\x86\x82\xcd ";

constexpr std::size_t kBootSignatureOffset = 0x26;
constexpr std::uint8_t kExtendedBootSignature = 0x29;
constexpr std::size_t kSerialOffset = 0x27;  // 4 bytes, little-endian
constexpr std::size_t kReservedLength = 10;
constexpr std::size_t kLabelLength = 11;     // name and extension taken as one text
constexpr std::size_t kDumpLineBytes = 16;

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

std::string AttributeLetters(std::uint8_t attributes) {
  std::string letters = "_ _ _ _";
  if (attributes & AttrReadOnly) letters[0] = 'R';
  if (attributes & AttrHidden) letters[2] = 'H';
  if (attributes & AttrSystem) letters[4] = 'S';
  if (attributes & AttrArchive) letters[6] = 'A';
  return letters;
}

void ResetListing() {
  ListingTotals = {};
  LongNameBytes = 0;
}

std::string VolumeLabelText() {
  std::string label;  // empty: no label entry
  const std::span<std::uint8_t> root(RootDirBuffer);
  const std::size_t end = DirectoryScanBytes(root, Image.Geometry.RootDirSectors);
  // Every label entry replaces the one before, so the last of several wins.
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(root, offset);
    if (entry[0] == EndOfDirectory) break;
    if (entry[0] == DeletedMark) continue;
    const std::uint8_t attributes = EntryAttributes(entry);
    if ((attributes & AttrVolumeLabel) == 0 || attributes == LongNameSlot) continue;
    label = LabelText(entry).substr(1);
  }
  return label;
}

std::optional<std::uint32_t> VolumeSerial() {
  if (BootSector[kBootSignatureOffset] != kExtendedBootSignature) return std::nullopt;
  return Load32(BootSector, kSerialOffset);
}

void ShowVolumeInfo() {
  const std::string label = VolumeLabelText();
  // The image path and the label come from outside: they go out as names.
  PutText(Localized(kLabelPieces[0]));
  PutName(ImagePath);
  PutText(Localized(kLabelPieces[1]));
  if (label.empty()) {
    PutText(Localized(kNoLabelText));
  } else {
    PutName(" " + label);
  }
  std::string text = "\n";
  if (const std::optional<std::uint32_t> serial = VolumeSerial()) {
    // The 32-bit little-endian serial number, most significant byte first.
    text += Localized(kSerialText);
    AppendHexByte(text, static_cast<std::uint8_t>(*serial >> 24));
    AppendHexByte(text, static_cast<std::uint8_t>(*serial >> 16));
    text += '-';
    AppendHexByte(text, static_cast<std::uint8_t>(*serial >> 8));
    AppendHexByte(text, static_cast<std::uint8_t>(*serial));
    text += '\n';
  }
  PutText(text);
}

void ListDirectory(std::span<std::uint8_t> buffer, std::uint16_t sectors, std::string_view path) {
  PutText(Options.SingleDirectoryListing == 1 ? " " : "\n");
  PrintDirectoryHeading(path);
  std::uint16_t count = 0;
  std::uint32_t bytes = 0;
  const std::size_t end = DirectoryScanBytes(buffer, sectors);
  LongNameGathering gathering;
  for (std::size_t offset = 0; offset < end; offset += kEntrySize) {
    const DirEntry entry = EntryAt(buffer, offset);
    const EntryClass kind = ClassifyEntry(entry);
    if (kind.Kind == EntryKind::End) break;
    const std::uint8_t attributes = EntryAttributes(entry);
    // Slots are gathered before any test, so those of a skipped entry wait for the next listed
    // one in the dump; a long name belongs to the entry right after its slots alone.
    if (kind.Kind == EntryKind::Slot) CollectLongNameSlot(entry);
    const std::string longName = EntryLongName(gathering, entry);
    if (kind.Deleted && Options.UndeleteMode == 0) continue;
    if (kind.Kind == EntryKind::Slot || kind.Kind == EntryKind::Label) continue;
    const DecodedEntryRecord decoded = DecodeEntry(entry);
    if (Options.UndeleteOnly == 1 && !kind.Deleted) continue;
    ++count;
    ++ListingTotals.TotalEntries;
    bytes += decoded.FileSize;
    ListingTotals.TotalBytes += decoded.FileSize;
    PrintPaddedName(decoded);
    const bool unrecoverable = kind.Deleted && !JudgeRecovery(entry).Recoverable;
    PrintEntryDetails(attributes, decoded.FileSize, EntryDate(entry), EntryTime(entry), longName, unrecoverable);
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

void PrintDirectoryHeading(std::string_view path) {
  PutText(Localized(kHeadingText));
  PutName(path);  // the names of the image's directories
  PutText("\n\n");
}

// The name and extension come from the image; the blanks, the dot and "<DIR>" put between
// and after them hold no control byte, so each line's piece goes out whole as a name.
void PrintPaddedName(const DecodedEntryRecord& entry) {
  std::string text = entry.PaddedName;
  text += ' ';
  text += entry.PaddedExt;
  text += ' ';
  PutName(text);
}

void PrintDottedName(const DecodedEntryRecord& entry, bool directory) {
  std::string text = entry.PaddedName;
  text += '.';
  text += entry.PaddedExt;
  text += ' ';
  if (directory) text += "<DIR> ";
  PutName(text);
}

void PrintEntryDetails(std::uint8_t attributes, std::uint32_t size, std::uint16_t date, std::uint16_t time,
                       std::string_view longName, bool unrecoverable) {
  std::string text;
  if (attributes & AttrDirectory) {
    text = "<DIR>     ";
  } else {
    AppendNumber(text, size, 9);
    text += ' ';
  }
  const FatStamp stamp = UnpackFatStamp(date, time);
  // Nothing is range-checked: month 0 or second 62 print as stored; years from 2000 on show
  // as 00, 01 ...
  AppendNumber(text, stamp.Year % 100u, 2, '0');
  text += '-';
  AppendNumber(text, stamp.Month, 2, '0');
  text += '-';
  AppendNumber(text, stamp.Day, 2, '0');
  text += "   ";
  AppendNumber(text, stamp.Hours, 2);
  text += ':';
  AppendNumber(text, stamp.Minutes, 2, '0');
  text += ':';
  AppendNumber(text, stamp.Seconds, 2, '0');
  text += "   ";
  text += AttributeLetters(attributes);
  text += ' ';
  PutText(text);
  if (unrecoverable) {
    ReportBadCluster();  // prints its message as the end of this line
    return;
  }
  if (!longName.empty()) DosWriteLongName(longName);
  PutText("\n");
}

std::string EntryLongName(LongNameGathering& gathering, DirEntry entry) {
  std::string utf8;
  if (Options.LongNames != 1) return utf8;
  const std::u16string name = GatherLongName(gathering, entry);
  if (!name.empty()) LongNameToUtf8(name, utf8);
  return utf8;
}

void PrintCountLine(std::uint16_t count, std::uint32_t bytes) {
  std::string text;
  AppendNumber(text, count, 9);
  text += Localized(kCountPieces[0]);
  AppendNumber(text, bytes, 10);
  text += Localized(kCountPieces[1]);
  PutText(text);
}

void PrintGrandTotal() {
  PutLine(Localized(kTotalText));
  PrintCountLine(ListingTotals.TotalEntries, ListingTotals.TotalBytes);
}

void PrintFreeSpace() {
  const std::size_t last = std::min<std::size_t>(LastCluster, FatTable.size() - 1);
  std::uint32_t freeClusters = 0;
  for (std::size_t k = 0; k <= last; ++k) freeClusters += FatTable[k] == 0 ? 1 : 0;
  std::string text(18, ' ');
  AppendNumber(text, freeClusters * Image.Geometry.ClusterSize, 10);
  text += Localized(kFreeText);
  PutText(text);
}

void HexDump(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += ' ';
    AppendHexByte(text, bytes[i]);
    if ((i + 1) % kDumpLineBytes == 0) text += '\n';
  }
  PutText(text);
}

void CollectLongNameSlot(DirEntry entry) {
  // The buffer holds 32 slots; slots beyond them are dropped, the first 32 kept.
  if (LongNameBytes + kEntrySize > LongNameSlots.size()) return;
  std::copy(entry.begin(), entry.end(), LongNameSlots.begin() + LongNameBytes);
  LongNameBytes = static_cast<std::uint16_t>(LongNameBytes + kEntrySize);
}
