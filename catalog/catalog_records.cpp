/*
 * Renders file and image records as JSON Lines or DAT text and sends them to standard output. The
 * order of calls is BeginCatalog, then for each image BeginImageRecords, WriteFileRecord for its
 * entries and WriteImageRecord last, then EndCatalog. CatalogOutputForm picks the writer at each
 * call. The writers share Line, which each fills afresh and hands to DosWriteOutput as a finished
 * piece, and ImageText, the path that names the image in its records. In the DAT form the game
 * element spans several calls, so GameOpen remembers whether its start has been written.
 */
#include "catalog/catalog_records.h"

#include <charconv>

#include "catalog/escape.h"
#include "common/fat_stamp.h"
#include "common/format.h"
#include "fatdir/listing.h"
#include "platform/dos.h"

CatalogForm CatalogOutputForm = CatalogForm::JsonLines;

namespace {

std::string ImageText;  // the image path in UTF-8
std::string Line;       // the record being written, its room kept from one to the next

// The largest 64-bit value has 20 digits, so 24 characters are enough, to_chars cannot fail and
// its error is ignored.
void AppendInteger(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  out.append(digits, end);
}

void AppendTwo(std::string& out, unsigned value) { AppendNumber(out, value, 2, '0'); }

// The stamp's fields as "YYYY-MM-DDTHH:MM:SS", with `dateMark` between the date's fields and
// `middle` before the time.
std::string StampText(std::uint16_t date, std::uint16_t time, char dateMark, char middle) {
  const FatStamp stamp = UnpackFatStamp(date, time);
  std::string text;
  AppendNumber(text, stamp.Year, 4, '0');
  text += dateMark;
  AppendTwo(text, stamp.Month);
  text += dateMark;
  AppendTwo(text, stamp.Day);
  text += middle;
  AppendTwo(text, stamp.Hours);
  text += ':';
  AppendTwo(text, stamp.Minutes);
  text += ':';
  AppendTwo(text, stamp.Seconds);
  return text;
}

// Both halves must pass. Otherwise the JSON form writes a null mtime, with the raw words still in
// stamp_raw, and the DAT form leaves the date out.
bool StampIsValid(std::uint16_t date, std::uint16_t time) { return IsSettableFatDate(date) && IsSettableFatTime(time); }

std::string Hex16(std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return HexText(bytes);
}

// ---- JSON Lines ----

void Key(std::string_view key) {
  // A Line of one character holds only the opening brace, so the first key gets no comma. This
  // works for the outermost object alone, which is why the nested sectors object writes its keys
  // and commas itself.
  if (Line.size() > 1) Line += ',';
  Line += '"';
  Line += key;
  Line += "\":";
}

// An unset value becomes null, while a set but empty one stays a string, so unknown and empty can
// be told apart.
void StringField(std::string_view key, const std::optional<std::string>& value) {
  Key(key);
  if (value) {
    AppendJsonString(Line, *value);
  } else {
    Line += "null";
  }
}

void NumberField(std::string_view key, std::optional<std::uint64_t> value) {
  Key(key);
  if (value) {
    AppendInteger(Line, *value);
  } else {
    Line += "null";
  }
}

void BoolField(std::string_view key, std::optional<bool> value) {
  Key(key);
  Line += !value ? "null" : *value ? "true" : "false";
}

void DigestFields(const std::optional<DigestResult>& digests) {
  StringField("crc32", digests ? std::optional(digests->Crc32) : std::nullopt);
  StringField("md5", digests ? std::optional(digests->Md5) : std::nullopt);
  StringField("sha1", digests ? std::optional(digests->Sha1) : std::nullopt);
}

constexpr std::string_view StatusName(FileStatus status) {
  return status == FileStatus::Complete ? "complete" : status == FileStatus::Partial ? "partial" : "lost";
}

void WriteJsonFile(const FileRecord& file) {
  Line = "{";
  StringField("type", "file");
  StringField("image", ImageText);
  StringField("path", file.Path);
  StringField("path_sjis", file.PathSjis);
  StringField("long_name", file.LongName);
  BoolField("dir", file.Directory);
  NumberField("size", file.Size);
  StringField("mtime", StampIsValid(file.Date, file.Time)
                           ? std::optional(StampText(file.Date, file.Time, '-', 'T'))
                           : std::nullopt);
  StringField("stamp_raw", Hex16(file.Date) + ":" + Hex16(file.Time));
  StringField("attr", AttributeLetters(file.Attributes));
  NumberField("attr_byte", file.Attributes);
  BoolField("deleted", file.Deleted);
  BoolField("recoverable", file.Recoverable);
  NumberField("first_cluster", file.FirstCluster);
  StringField("status", std::string(StatusName(file.Status)));
  Key("bad_ranges");
  Line += '[';
  // Each range is an offset and a length: one bad sector of 512 bytes at offset 1024 gives
  // [[1024,512]], and a file without bad ranges gives [].
  for (std::size_t i = 0; i < file.BadRanges.size(); ++i) {
    if (i > 0) Line += ',';
    Line += '[';
    AppendInteger(Line, file.BadRanges[i].first);
    Line += ',';
    AppendInteger(Line, file.BadRanges[i].second);
    Line += ']';
  }
  Line += ']';
  DigestFields(file.Digests);
  Line += "}\n";
  DosWriteOutput(Line);
}

void WriteJsonImage(const ImageRecord& image) {
  Line = "{";
  StringField("type", "image");
  StringField("image", ImageText);
  StringField("form", image.Form);
  StringField("media", image.Media);
  NumberField("file_size", image.FileSize);
  DigestFields(image.FileDigests);
  StringField("sectors_sha1", image.SectorsSha1);
  StringField("label", image.Label);
  StringField("serial", image.Serial);
  // A refused image was never walked, so its counts become null. Zeros would describe an empty
  // disk.
  const bool read = !image.Refused;
  NumberField("files", read ? std::optional<std::uint64_t>(image.Files) : std::nullopt);
  NumberField("dirs", read ? std::optional<std::uint64_t>(image.Directories) : std::nullopt);
  NumberField("deleted", read ? std::optional<std::uint64_t>(image.Deleted) : std::nullopt);
  NumberField("bytes_free", image.BytesFree);
  Key("sectors");
  if (image.SectorsTotal) {
    Line += "{\"total\":";
    AppendInteger(Line, *image.SectorsTotal);
    Line += ",\"missing\":";
    AppendInteger(Line, image.SectorsMissing);
    Line += ",\"error\":";
    AppendInteger(Line, image.SectorsError);
    Line += '}';
  } else {
    Line += "null";
  }
  // The same conditions as in FinishImage, which decides the exit status; if one changes without
  // the other, the records and the status disagree.
  const bool damaged = image.SectorsMissing > 0 || image.SectorsError > 0 || !image.Errors.empty();
  StringField("status", std::string(image.Refused ? "refused" : damaged ? "damaged" : "ok"));
  Key("errors");
  Line += '[';
  for (std::size_t i = 0; i < image.Errors.size(); ++i) {
    if (i > 0) Line += ',';
    AppendInteger(Line, image.Errors[i]);
  }
  Line += "]}\n";
  DosWriteOutput(Line);
}

// ---- DAT ----

void Attribute(std::string_view name, std::string_view value) {
  Line += ' ';
  Line += name;
  Line += "=\"";
  AppendXmlAttribute(Line, value);
  Line += '"';
}

bool GameOpen = false;

// Writes the game's start once per image, on first need. It overwrites Line, so callers must call
// it before they build their own text there.
void OpenGame() {
  if (GameOpen) return;
  GameOpen = true;
  Line = "\t<game";
  Attribute("name", ImageText);
  Line += ">\n\t\t<description>";
  std::string text;
  AppendXmlAttribute(text, ImageText);
  Line += text;
  Line += "</description>\n";
  DosWriteOutput(Line);
}

void WriteDatFile(const FileRecord& file) {
  if (file.Deleted || file.Directory) return;
  OpenGame();
  Line = "\t\t<rom";
  Attribute("name", file.Path);
  std::string size;
  AppendInteger(size, file.Size);
  Attribute("size", size);
  if (file.Digests) {
    Attribute("crc", file.Digests->Crc32);
    Attribute("md5", file.Digests->Md5);
    Attribute("sha1", file.Digests->Sha1);
  }
  if (StampIsValid(file.Date, file.Time)) Attribute("date", StampText(file.Date, file.Time, '/', ' '));
  if (file.Status != FileStatus::Complete) Attribute("status", file.Status == FileStatus::Partial ? "baddump" : "nodump");
  Line += "/>\n";
  DosWriteOutput(Line);
}

// Opens the game itself when no rom did, as for a refused image or one with only directories and
// deleted files, so that such an image has its element too.
void WriteDatImage(const ImageRecord& image) {
  OpenGame();
  GameOpen = false;
  // Line still holds the game's start or the last rom, which appending would write a second time.
  Line.clear();
  if (image.Refused) {
    Line += "\t\t<!-- refused:";
    for (const std::uint8_t number : image.Errors) {
      Line += ' ';
      AppendInteger(Line, number);
    }
    Line += " -->\n";
  }
  Line += "\t</game>\n";
  DosWriteOutput(Line);
}

}  // namespace

void BeginCatalog() {
  DosUseRawOutput();
  if (CatalogOutputForm != CatalogForm::Dat) return;
  DosWriteOutput(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n"
      "\t<header>\n"
      "\t\t<name>qxmcp catalogue</name>\n"
      "\t\t<description>Files inside floppy-disk images</description>\n"
      "\t\t<version>1</version>\n"
      "\t\t<author>qxmcp --catalog=dat</author>\n"
      "\t</header>\n");
}

void EndCatalog() {
  if (CatalogOutputForm == CatalogForm::Dat) DosWriteOutput("</datafile>\n");
}

// Must come before the image's first record, or that would carry the path of the image before.
void BeginImageRecords(std::string_view imagePath) { ImageText = DosHostText(imagePath); }

void WriteFileRecord(const FileRecord& file) {
  if (CatalogOutputForm == CatalogForm::Dat) {
    WriteDatFile(file);
  } else {
    WriteJsonFile(file);
  }
}

// Ends the image: in the DAT form a file record after this one would open a second game of the
// same name.
void WriteImageRecord(const ImageRecord& image) {
  if (CatalogOutputForm == CatalogForm::Dat) {
    WriteDatImage(image);
  } else {
    WriteJsonImage(image);
  }
}
