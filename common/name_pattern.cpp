#include "common/name_pattern.h"

#include "common/sjis.h"

namespace {

// Fills `width` bytes at `out` with one part: "*" fills the rest with "?" and ends the part,
// blanks pad, what does not fit is left out.
void FillPart(std::string_view part, char* out, std::size_t width) {
  std::size_t filled = 0;
  for (std::size_t i = 0; i < part.size() && filled < width;) {
    if (part[i] == '*') {
      while (filled < width) out[filled++] = '?';
      return;
    }
    const std::size_t length = SjisCharLength(part, i);
    if (filled + length > width) break;
    for (std::size_t k = 0; k < length; ++k) out[filled++] = part[i + k];
    i += length;
  }
  while (filled < width) out[filled++] = ' ';
}

}  // namespace

PatternParts SplitPattern(std::string_view pattern, SecondDot secondDot) {
  // A Shift-JIS trail byte is never a dot, so the dots are found byte by byte.
  const std::size_t dot = pattern.find('.');
  if (dot == std::string_view::npos) return {pattern, {}};
  std::string_view ext = pattern.substr(dot + 1);
  if (secondDot == SecondDot::EndsExtension) ext = ext.substr(0, ext.find('.'));
  return {pattern.substr(0, dot), ext};
}

NameTemplate MakeNameTemplate(std::string_view pattern, SecondDot secondDot) {
  const PatternParts parts = SplitPattern(pattern, secondDot);
  NameTemplate result;
  FillPart(parts.Name, result.data(), kTemplateNameWidth);
  FillPart(parts.Ext, result.data() + kTemplateNameWidth, kTemplateExtWidth);
  return result;
}
