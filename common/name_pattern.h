// The 11-byte template of a DOS file pattern: an 8-byte name part and a 3-byte extension
// part, blanks padding each, "*" filling the rest of its part with "?". Both the file
// specifications matched against the image's entries and the host's wildcard searches build
// their templates here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kTemplateNameWidth = 8;
inline constexpr std::size_t kTemplateExtWidth = 3;
using NameTemplate = std::array<char, kTemplateNameWidth + kTemplateExtWidth>;

// What a dot after the one that starts the extension is. The two uses differ on purpose: an
// entry of the image holds its extension in a field of its own, which a damaged or odd disk
// may fill with a dot, so a file specification copies a further dot into the extension and
// "A.B.C" selects the entry stored as A, B.C. A host name has no such field: one of several
// dots is chosen to split it, and a pattern's second dot ends its extension, so that
// "*.img.qxm" selects host files as "*.img" does.
enum class SecondDot : std::uint8_t {
  ExtensionByte,  // file specifications of an extraction
  EndsExtension,  // the host's DOS wildcard
};

// The name and extension parts of a pattern, uncut: the name up to the first dot, the
// extension after it, up to a second dot where that ends it.
struct PatternParts {
  std::string_view Name;
  std::string_view Ext;
};
PatternParts SplitPattern(std::string_view pattern, SecondDot secondDot);

// The template of the pattern's parts, each cut at its width. A double-byte character that
// does not fit whole is left out (its place stays blank), never cut in two.
NameTemplate MakeNameTemplate(std::string_view pattern, SecondDot secondDot);
