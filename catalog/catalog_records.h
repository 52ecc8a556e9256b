// The catalogue's records and the two forms they are written in: JSON Lines (one object a
// line, keys in a fixed order, null for what is unknown) and a Logiqx XML DAT (one game per
// image, one rom per live file). Every text of a record is UTF-8; the records go to standard
// output as they are made. Owns the chosen form and the image path of the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/digests.h"

enum class CatalogForm : std::uint8_t { JsonLines, Dat };

// Whether the bytes of a file can all be had: all, some (the rest lies in sectors that the
// image does not hold or holds with an error), or none.
enum class FileStatus : std::uint8_t { Complete, Partial, Lost };

struct FileRecord {
  std::string Path;      // UTF-8, "/" between the names
  std::string PathSjis;  // the name bytes as stored, hexadecimal, "/" as 2f
  std::optional<std::string> LongName;
  bool Directory = false;
  std::uint32_t Size = 0;
  std::uint16_t Date = 0;
  std::uint16_t Time = 0;
  std::uint8_t Attributes = 0;
  bool Deleted = false;
  std::optional<bool> Recoverable;
  std::uint16_t FirstCluster = 0;
  FileStatus Status = FileStatus::Complete;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> BadRanges;  // offset, length
  std::optional<DigestResult> Digests;
};

// What the catalogue met in one image; a field left unset was not known.
struct ImageRecord {
  std::optional<std::string> Form;
  std::optional<std::string> Media;
  std::optional<std::uint32_t> FileSize;
  std::optional<DigestResult> FileDigests;
  std::optional<std::string> SectorsSha1;
  std::optional<std::string> Label;
  std::optional<std::string> Serial;
  std::uint32_t Files = 0;
  std::uint32_t Directories = 0;
  std::uint32_t Deleted = 0;
  std::optional<std::uint32_t> BytesFree;
  std::optional<std::uint32_t> SectorsTotal;
  std::uint32_t SectorsMissing = 0;
  std::uint32_t SectorsError = 0;
  bool Refused = false;
  std::vector<std::uint8_t> Errors;  // message numbers, each once, in the order met
};

extern CatalogForm CatalogOutputForm;

// The start and end of the output (the DAT's document around its games).
void BeginCatalog();
void EndCatalog();

// The image whose records follow, by its path as given or found (CP932, as the DOS layer
// names it).
void BeginImageRecords(std::string_view imagePath);
void WriteFileRecord(const FileRecord& file);
void WriteImageRecord(const ImageRecord& image);
