#include "fatdir/dir_entry.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/name_pattern.h"
#include "common/sjis.h"
#include "image/loaded.h"

namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtLength = 3;

// A field as text, ending early at a NUL byte.
std::string FieldText(DirEntry entry, std::size_t offset, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length && entry[offset + i] != 0; ++i) {
    text.push_back(static_cast<char>(entry[offset + i]));
  }
  return text;
}

}  // namespace

std::uint8_t EntryAttributes(DirEntry entry) { return entry[kEntryAttributes]; }
EntryClass ClassifyEntry(DirEntry entry) {
  const bool deleted = entry[0] == DeletedMark;
  const std::uint8_t attributes = EntryAttributes(entry);
  if (entry[0] == EndOfDirectory) return {EntryKind::End, false};
  if (attributes == LongNameSlot) return {EntryKind::Slot, deleted};
  if (attributes & AttrVolumeLabel) return {EntryKind::Label, deleted};
  if (entry[0] == '.') return {EntryKind::Dot, false};
  return {(attributes & AttrDirectory) ? EntryKind::Directory : EntryKind::File, deleted};
}

std::uint16_t EntryTime(DirEntry entry) { return Load16(entry, kEntryTime); }
std::uint16_t EntryDate(DirEntry entry) { return Load16(entry, kEntryDate); }
std::uint16_t EntryFirstCluster(DirEntry entry) { return Load16(entry, kEntryFirstCluster); }
std::uint32_t EntryFileSize(DirEntry entry) { return Load32(entry, kEntryFileSize); }

DirEntry EntryAt(std::span<std::uint8_t> directory, std::size_t offset) {
  return directory.subspan(offset).first<kEntrySize>();
}

std::uint32_t DirectoryBytes(std::uint16_t sectors) {
  return static_cast<std::uint32_t>(sectors) * Image.Geometry.SectorSize;
}

std::size_t DirectoryScanBytes(std::span<const std::uint8_t> directory, std::uint16_t sectors) {
  const std::size_t whole = directory.size() - directory.size() % kEntrySize;
  return std::min<std::size_t>(DirectoryBytes(sectors), whole);
}

DecodedEntryRecord DecodeEntry(DirEntry entry) {
  DecodedEntryRecord decoded;
  decoded.FileSize = EntryFileSize(entry);
  decoded.PaddedName = FieldText(entry, kEntryName, kNameLength);
  if (!decoded.PaddedName.empty()) {
    char& first = decoded.PaddedName[0];
    if (static_cast<std::uint8_t>(first) == DeletedMark) {
      first = '?';
    } else if (static_cast<std::uint8_t>(first) == RealE5Mark) {
      first = static_cast<char>(DeletedMark);
    }
  }
  decoded.PaddedExt = FieldText(entry, kEntryExt, kExtLength);
  decoded.FullName = decoded.PaddedName;
  StripTrailingSpaces(decoded.FullName);
  // An extension cut short by a NUL is not the blank extension: the dot stays.
  if (decoded.PaddedExt != "   ") {
    decoded.FullName += '.';
    decoded.FullName += decoded.PaddedExt;
    StripTrailingSpaces(decoded.FullName);
  }
  return decoded;
}

void StripTrailingSpaces(std::string& text) {
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
}

bool MatchFileSpec(std::string_view spec, const DecodedEntryRecord& entry) {
  const NameTemplate pattern = MakeNameTemplate(spec, SecondDot::ExtensionByte);
  std::string namePattern(pattern.data(), kTemplateNameWidth);
  const std::string_view extPattern(pattern.data() + kTemplateNameWidth, kTemplateExtWidth);
  // A deleted entry's first character is unknown, so it is not compared.
  if (!entry.PaddedName.empty() && entry.PaddedName[0] == '?') namePattern[0] = '?';
  return ComparePadded(entry.PaddedName, namePattern) && ComparePadded(entry.PaddedExt, extPattern);
}

bool ComparePadded(std::string_view part, std::string_view pattern) {
  // Folded as names fold: a double-byte character's second byte stays as it is in both.
  const std::string foldedPart = FoldDosName(part);
  const std::string foldedPattern = FoldDosName(pattern);
  for (std::size_t i = 0; i < foldedPart.size(); ++i) {
    if (i >= foldedPattern.size()) return false;  // a pattern shorter than the part matches nothing beyond it
    if (foldedPattern[i] == '?') continue;
    if (foldedPart[i] != foldedPattern[i]) return false;
  }
  return true;
}
