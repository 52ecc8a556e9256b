// Writes the CP932 <-> Unicode tables of the DOS layer as a C++ source, asking the build
// machine's own iconv about every single byte, every lead and trail pair and every code
// point, so that the program converts exactly as the C library does without loading its
// character set module at run time. Run by the build: make_cp932_tables OUTPUT.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kNone = 0xFFFF;  // no mapping (U+FFFF is no character)
constexpr std::uint16_t kLead = 0xFFFE;  // a single byte that starts a pair
constexpr std::uint16_t kDropped = 0xFFFE;  // a code point that iconv drops, writing nothing
constexpr std::uint32_t kPages = 0x1100;  // pages of 256 code points, up to U+10FFFF

iconv_t ToUnicode;    // CP932 -> UTF-32LE
iconv_t FromUnicode;  // UTF-32LE -> CP932

enum class Outcome : std::uint8_t { Converted, Incomplete, Refused };

// Converts `in` whole; `out` gets the converted bytes.
Outcome Ask(iconv_t cd, const std::string& in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* from = const_cast<char*>(in.data());
  std::size_t fromLeft = in.size();
  char* to = buffer;
  std::size_t toLeft = sizeof buffer;
  const std::size_t done = iconv(cd, &from, &fromLeft, &to, &toLeft);
  if (done == static_cast<std::size_t>(-1)) return errno == EINVAL ? Outcome::Incomplete : Outcome::Refused;
  if (iconv(cd, nullptr, nullptr, &to, &toLeft) == static_cast<std::size_t>(-1)) return Outcome::Refused;
  out.assign(buffer, static_cast<std::size_t>(to - buffer));
  return Outcome::Converted;
}

// One code point of CP932 bytes: the BMP code point, kLead, or kNone. Ends the generator when
// iconv gives anything the tables cannot hold.
std::uint16_t CodePointOf(const std::string& bytes) {
  std::string out;
  const Outcome outcome = Ask(ToUnicode, bytes, out);
  if (outcome == Outcome::Incomplete) return bytes.size() == 1 ? kLead : kNone;
  if (outcome == Outcome::Refused) return kNone;
  if (out.size() != 4) {
    std::fprintf(stderr, "make_cp932_tables: CP932 %zu bytes give %zu UTF-32 bytes\n", bytes.size(), out.size());
    std::exit(1);
  }
  const std::uint32_t cp = static_cast<std::uint8_t>(out[0]) | static_cast<std::uint8_t>(out[1]) << 8 |
                           static_cast<std::uint8_t>(out[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(out[3])) << 24;
  if (cp >= kLead) {
    std::fprintf(stderr, "make_cp932_tables: CP932 maps to U+%X, beyond the tables\n", cp);
    std::exit(1);
  }
  return static_cast<std::uint16_t>(cp);
}

// The CP932 form of a code point: a byte b as b, a pair as lead << 8 | trail, kDropped
// when iconv writes nothing for it, else kNone.
std::uint16_t Cp932Of(std::uint32_t cp) {
  std::string in(4, '\0');
  for (int i = 0; i < 4; ++i) in[i] = static_cast<char>(cp >> (8 * i));
  std::string out;
  if (Ask(FromUnicode, in, out) != Outcome::Converted) return kNone;
  if (out.empty()) return kDropped;
  if (out.size() == 1) return static_cast<std::uint8_t>(out[0]);
  if (out.size() == 2 && static_cast<std::uint8_t>(out[0]) != 0) {
    const auto code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(out[0]) << 8 | static_cast<std::uint8_t>(out[1]));
    if (code < kDropped) return code;
  }
  std::fprintf(stderr, "make_cp932_tables: U+%X gives %zu CP932 bytes\n", cp, out.size());
  std::exit(1);
}

void WriteArray(std::FILE* file, const std::vector<std::uint16_t>& values, std::size_t from = 0,
                std::size_t count = 0) {
  if (count == 0) count = values.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(file, "%s0x%04X,", i % 12 == 0 ? "\n  " : " ", values[from + i]);
  }
  std::fprintf(file, "\n");
}

// A table of rows of 256, each row in braces of its own.
void WriteRows(std::FILE* file, const std::vector<std::uint16_t>& values) {
  for (std::size_t row = 0; row < values.size() / 256; ++row) {
    std::fprintf(file, "\n {");
    WriteArray(file, values, row * 256, 256);
    std::fprintf(file, " },");
  }
  std::fprintf(file, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_cp932_tables OUTPUT\n");
    return 2;
  }
  ToUnicode = iconv_open("UTF-32LE", "CP932");
  FromUnicode = iconv_open("CP932", "UTF-32LE");
  if (ToUnicode == reinterpret_cast<iconv_t>(-1) || FromUnicode == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "make_cp932_tables: this machine's iconv does not convert CP932\n");
    return 1;
  }

  // CP932 -> Unicode: the single bytes, then one row of 256 trail bytes per lead byte.
  std::vector<std::uint16_t> single(256);
  std::vector<std::uint16_t> leadRow(256, 0);  // 1 + the row of a lead byte, 0 for other bytes
  std::vector<std::uint16_t> pairs;
  for (int b = 0; b < 256; ++b) {
    single[b] = CodePointOf(std::string(1, static_cast<char>(b)));
    if (single[b] != kLead) continue;
    leadRow[b] = static_cast<std::uint16_t>(pairs.size() / 256 + 1);
    for (int t = 0; t < 256; ++t) pairs.push_back(CodePointOf(std::string{static_cast<char>(b), static_cast<char>(t)}));
  }

  // Unicode -> CP932 in pages of 256 code points; pages with no mapping share page 0, which
  // maps nothing.
  std::vector<std::uint16_t> pageOf(kPages, 0);
  std::vector<std::uint16_t> pages(256, kNone);
  for (std::uint32_t page = 0; page < kPages; ++page) {
    std::vector<std::uint16_t> codes(256, kNone);
    bool any = false;
    for (std::uint32_t low = 0; low < 256; ++low) {
      const std::uint32_t cp = page << 8 | low;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      codes[low] = Cp932Of(cp);
      any = any || codes[low] != kNone;
    }
    if (!any) continue;
    pageOf[page] = static_cast<std::uint16_t>(pages.size() / 256);
    pages.insert(pages.end(), codes.begin(), codes.end());
  }

  const std::string path = argv[1];
  const std::string temporary = path + ".new";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) {
    std::perror(temporary.c_str());
    return 1;
  }
  std::fprintf(file, "// Made by make_cp932_tables from this machine's iconv; not to be edited.\n\n");
  std::fprintf(file, "#include \"platform/cp932_tables.h\"\n\n");
  std::fprintf(file, "const std::uint16_t kCp932Single[256] = {");
  WriteArray(file, single);
  std::fprintf(file, "};\n\nconst std::uint16_t kCp932LeadRow[256] = {");
  WriteArray(file, leadRow);
  std::fprintf(file, "};\n\nconst std::uint16_t kCp932Pairs[%zu][256] = {", pairs.size() / 256);
  WriteRows(file, pairs);
  std::fprintf(file, "};\n\nconst std::uint16_t kUnicodePage[0x1100] = {");
  WriteArray(file, pageOf);
  std::fprintf(file, "};\n\nconst std::uint16_t kUnicodeToCp932[%zu][256] = {", pages.size() / 256);
  WriteRows(file, pages);
  std::fprintf(file, "};\n");
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
