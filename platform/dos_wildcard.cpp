// DOS wildcard matching for find first and find next. A host name that is a valid 8.3 name
// is matched as DOS matches it, through the 11-byte template of its padded name and
// extension. A longer host name is matched part by part (name, extension), where "*" takes
// the rest of its part and "?" one byte or the padding at the end.

#include <array>

#include "common/name_pattern.h"
#include "common/sjis.h"
#include "platform/dos_host.h"

namespace {

// Checks one part of a candidate 8.3 name: 1 to `width` bytes (the extension may be empty),
// no byte DOS forbids, no lead byte without its second byte (a character cut at the part's
// end, or followed by a byte that cannot stand second).
bool IsValidPart(std::string_view part, std::size_t width, bool mayBeEmpty) {
  if (part.empty()) return mayBeEmpty;
  if (part.size() > width) return false;
  for (std::size_t i = 0; i < part.size(); i += SjisCharLength(part, i)) {
    if (SjisCharLength(part, i) == 2) continue;
    const auto byte = static_cast<std::uint8_t>(part[i]);
    if (IsSjisLeadByte(byte) || IsBadNameChar(byte)) return false;
  }
  return true;
}

// The 11-byte template of a valid 8.3 name, or nullopt when the name is no 8.3 name.
std::optional<NameTemplate> ShortNameTemplate(std::string_view folded) {
  const std::size_t dot = folded.find('.');
  const std::string_view name = folded.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : folded.substr(dot + 1);
  if (!IsValidPart(name, 8, false)) return std::nullopt;
  if (dot != std::string_view::npos && ext.empty()) return std::nullopt;  // "NAME." is no DOS name
  if (!IsValidPart(ext, 3, true)) return std::nullopt;
  NameTemplate result;
  result.fill(' ');
  name.copy(result.data(), name.size());
  ext.copy(result.data() + 8, ext.size());
  return result;
}

bool MatchLongPart(std::string_view pattern, std::string_view text) {
  std::size_t j = 0;
  for (const char c : pattern) {
    if (c == '*') return true;
    if (c == '?') {
      if (j < text.size()) ++j;  // at the end "?" matches the padding
      continue;
    }
    if (j >= text.size() || text[j] != c) return false;
    ++j;
  }
  return j == text.size();
}

void SplitAtLastDot(std::string_view text, std::string_view& name, std::string_view& ext) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    name = text;
    ext = {};
  } else {
    name = text.substr(0, dot);
    ext = text.substr(dot + 1);
  }
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

bool MatchDosWildcard(std::string_view pattern, std::string_view name) {
  return MatchFoldedDosWildcard(FoldDosName(pattern), FoldDosName(name));
}

bool MatchFoldedDosWildcard(std::string_view foldedPattern, std::string_view foldedName) {
  if (foldedPattern.empty() || foldedName.empty()) return false;
  if (const std::optional<NameTemplate> nameTemplate = ShortNameTemplate(foldedName)) {
    const NameTemplate patternTemplate = MakeNameTemplate(foldedPattern, SecondDot::EndsExtension);
    for (std::size_t i = 0; i < patternTemplate.size(); ++i) {
      if (patternTemplate[i] != '?' && patternTemplate[i] != (*nameTemplate)[i]) return false;
    }
    return true;
  }
  // A long name given as it stands matches itself, however many dots it holds.
  if (foldedPattern == foldedName) return true;
  // The pattern is split as for an 8.3 name (at its first dot, the extension up to the next
  // one), so that one pattern selects short and long names alike; the long name at its last.
  std::string_view hostName, hostExt;
  SplitAtLastDot(foldedName, hostName, hostExt);
  const PatternParts pattern = SplitPattern(foldedPattern, SecondDot::EndsExtension);
  return MatchLongPart(WithoutTrailingBlanks(pattern.Name), hostName) &&
         MatchLongPart(WithoutTrailingBlanks(pattern.Ext), hostExt);
}

bool IsDosShortName(std::string_view folded) { return ShortNameTemplate(folded).has_value(); }
