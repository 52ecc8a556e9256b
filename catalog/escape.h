// Texts of the catalogue's records: UTF-8 as JSON strings and as XML attribute values. Both
// take any bytes: a byte that is not part of a well-formed UTF-8 sequence (an overlong form,
// a surrogate, a value past U+10FFFF, a sequence cut short) is written as U+FFFD, so that
// every record is valid UTF-8 whatever a name holds.
#pragma once

#include <string>
#include <string_view>

// Appends `text` as a JSON string, quotes included: '"' and '\' escaped, \b \f \n \r \t by
// their short forms, every other control (below U+0020, U+007F to U+009F, which a terminal
// may act on) as \u00XX with lowercase digits; characters past the BMP as their UTF-8 bytes.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `text` as the value of an XML attribute, without quotes: & < > " ' as entities, tab,
// line feed and carriage return as character references (kept through attribute
// normalisation), U+007F to U+009F as character references, and the characters that XML 1.0
// does not allow (the other controls, U+FFFE, U+FFFF) as U+FFFD.
void AppendXmlAttribute(std::string& out, std::string_view text);
