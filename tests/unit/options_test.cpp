// Option letters and their "-" forms, the order of the three sources, the option file's
// first line, the classification of sources and of the second positional argument, the
// one-letter commands and the usage text.
#include "driver/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/platform_test_support.h"
#include "tests/unit/test_support.h"

#include "console/records.h"
#include "platform/dos.h"

namespace {

// A program path whose option file does not exist.
const std::string kNoOptionFile = "Z:\\nonexistent-qxmcp-dir\\qxmcp.EXE";

// Puts the listed fields into one line, so a single comparison covers the whole record and a
// failure prints both records in full. A field added to the record goes unchecked by these tests
// until it is added here as well.
std::string Describe(const OptionRecord& o) {
  char text[512];
  std::snprintf(text, sizeof text,
                "OverwriteMode=%u RenameWhenDiffers=%u CheckDiskFull=%u QueryOnError=%u CopyAttributes=%u "
                "Subdirectories=%u SingleDirectoryListing=%u DirectoryTimes=%u QueryEveryFile=%u "
                "UndeleteMode=%u AskFirstChar=%u UndeleteOnly=%u DeferClose=%u DumpEntries=%u "
                "DeletedFirstChar=%02X %02X %02X",
                static_cast<unsigned>(o.OverwriteMode), o.RenameWhenDiffers, o.CheckDiskFull, o.QueryOnError,
                o.CopyAttributes, o.Subdirectories, o.SingleDirectoryListing, o.DirectoryTimes, o.QueryEveryFile,
                o.UndeleteMode, o.AskFirstChar, o.UndeleteOnly, o.DeferClose, o.DumpEntries, o.DeletedFirstChar[0],
                o.DeletedFirstChar[1], o.DeletedFirstChar[2]);
  return text;
}

// Resets the shared Options and hands back a copy. A parse result still needed must be taken
// before this call, which is why the table tests build their expected record first and parse
// afterwards.
OptionRecord Defaults() {
  ResetOptions();
  return Options;
}

// "text" or "text*" for a placeholder, joined by "|".
std::string DescribeArguments() {
  std::string text;
  for (const ArgumentSlot& slot : Arguments) {
    if (!text.empty()) text += '|';
    text += slot.Text;
    // The star keeps a filled-in slot apart from a typed full stop, since both read as a full
    // stop: ".|.*|GAMES" is a typed "." in slot 1, the placeholder in slot 2 and a name in slot 3.
    if (slot.Placeholder) text += '*';
  }
  return text;
}

// Takes the words by value because it puts the program path in front of them, where ParseOptions
// expects it. With the default path no option file is found, so only the variable and the words
// themselves count.
void Parse(std::vector<std::string> words, const std::string& programPath = kNoOptionFile) {
  words.insert(words.begin(), programPath);
  // Many rows are parsed within one test, so each parse has to start from the defaults rather than
  // from what the row before it left.
  ResetOptions();
  ParseOptions(words);
}

// Runs `body` in a child process with standard output captured; the child's exit status and
// everything it printed come back.
ChildResult RunInChild(void (*body)()) {
  // `body` is a plain function pointer, so only lambdas without captures can be passed; whatever
  // they need has to be in a global such as gChildWords. The status 250 is neither the 255 nor the
  // 0 used elsewhere here, so a body that returns can be told from one that ended the program.
  return RunChild([body] {
    body();
    DosExit(250);  // the body should have ended the program itself
  });
}

// Options, Arguments and the QXMCP variable belong to the whole process, so each test has to start
// and end without leftovers in them.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A QXMCP set in the shell that runs the tests would be read as a further source of options
    // and change the results.
    unsetenv("QXMCP");
    Arguments.clear();
  }
  void TearDown() override { unsetenv("QXMCP"); }
};

// ---- Letters and their "-" forms ---------------------------------------------------------------

struct LetterCase {
  // Shown by SCOPED_TRACE when the row fails, as the loop's line number would not tell the rows
  // apart.
  const char* name;
  // The words after the program path, which Parse adds itself.
  std::vector<std::string> words;
  void (*expect)(OptionRecord&);  // turns the defaults into the expected record
};

// Each lambda changes a copy of the defaults, so an empty one says that the words leave nothing
// changed. Most rows fix where one letter's text ends. In "/ds" the S belongs to the D and gives
// UndeleteMode 2 with Subdirectories untouched; in "/dss" the second S is the option. In "/c/u"
// the C takes the slash, which is stored as "?", and the u is still read as a letter.
const LetterCase kLetterCases[] = {
    {"defaults", {}, [](OptionRecord&) {}},
    {"s recreates subdirectories and walks all directories", {"/s"},
     [](OptionRecord& o) { o.Subdirectories = 1; o.SingleDirectoryListing = 0; }},
    {"s- keeps both defaults", {"/s-"}, [](OptionRecord&) {}},
    {"s- after s sets both back", {"/s", "/s-"}, [](OptionRecord&) {}},
    {"e renames when it differs", {"/e"}, [](OptionRecord& o) { o.RenameWhenDiffers = 1; o.OverwriteMode = OverwriteMode::Rename; }},
    {"e- clears rename and mode together", {"/e", "/e-"}, [](OptionRecord&) {}},
    {"e- clears a mode another letter set", {"/u/e-"}, [](OptionRecord&) {}},
    {"o overwrites", {"/o"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Overwrite; }},
    {"y is o", {"/y"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Overwrite; }},
    {"u updates", {"/u"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }},
    {"a is u", {"/a"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }},
    {"r renames", {"/r"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Rename; }},
    {"u/n: last letter decides", {"/u/n"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Keep; }},
    {"un: same in one run", {"/un"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Keep; }},
    {"o- after un asks again", {"/un", "/o-"}, [](OptionRecord&) {}},
    {"upper-case letters", {"/UN"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Keep; }},
    {"r leaves rename-when-differs alone", {"/e", "/r"},
     [](OptionRecord& o) { o.RenameWhenDiffers = 1; o.OverwriteMode = OverwriteMode::Rename; }},
    {"f turns the disk-full check off", {"/f"}, [](OptionRecord& o) { o.CheckDiskFull = 0; }},
    {"f- turns it on again", {"/f", "/f-"}, [](OptionRecord&) {}},
    {"q turns the error question off", {"/q"}, [](OptionRecord& o) { o.QueryOnError = 0; }},
    {"q- turns it on again", {"/q", "/q-"}, [](OptionRecord&) {}},
    {"z drops attributes", {"/z"}, [](OptionRecord& o) { o.CopyAttributes = 0; }},
    {"t copies directory times", {"/t"}, [](OptionRecord& o) { o.DirectoryTimes = 1; }},
    {"m asks for every file", {"/m"}, [](OptionRecord& o) { o.QueryEveryFile = 1; }},
    {"w closes each file at once", {"/w"}, [](OptionRecord& o) { o.DeferClose = 0; }},
    {"v dumps entries", {"/v"}, [](OptionRecord& o) { o.DumpEntries = 1; }},
    {"k with d lists deleted only", {"/d/k"}, [](OptionRecord& o) { o.UndeleteMode = 1; o.UndeleteOnly = 1; }},
    {"k without d or i is dropped", {"/k"}, [](OptionRecord&) {}},
    {"k with d- is dropped", {"/dk", "/d-"}, [](OptionRecord&) {}},
    {"d undeletes without asking", {"/d"}, [](OptionRecord& o) { o.UndeleteMode = 1; }},
    {"i undeletes and asks", {"/i"}, [](OptionRecord& o) { o.UndeleteMode = 1; o.AskFirstChar = 1; }},
    {"ds undeletes subdirectories, S not an option", {"/ds"}, [](OptionRecord& o) { o.UndeleteMode = 2; }},
    {"DS upper-case", {"-DS"}, [](OptionRecord& o) { o.UndeleteMode = 2; }},
    {"is asks and undeletes subdirectories", {"/is"},
     [](OptionRecord& o) { o.UndeleteMode = 2; o.AskFirstChar = 1; }},
    {"ds- turns undelete off", {"/ds-"}, [](OptionRecord&) {}},
    {"ds then s: the second S is the option", {"/dss"},
     [](OptionRecord& o) { o.UndeleteMode = 2; o.Subdirectories = 1; o.SingleDirectoryListing = 0; }},
    {"di: I is a letter of its own", {"/di"}, [](OptionRecord& o) { o.UndeleteMode = 1; o.AskFirstChar = 1; }},
    {"i- still sets the ask flag", {"/i-"}, [](OptionRecord& o) { o.AskFirstChar = 1; }},
    {"d- after i clears the ask flag", {"/i", "/d-"}, [](OptionRecord&) {}},
    {"-uz equals /u/z", {"-uz"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; }},
    {"/u/z", {"/u/z"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; }},
    {"blanks and tabs inside a group", {"/u /z\tq"},
     [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; o.QueryOnError = 0; }},
    {"u- then z", {"/u-z"}, [](OptionRecord& o) { o.CopyAttributes = 0; }},
    {"lone slash changes nothing", {"/"}, [](OptionRecord&) {}},
    {"lone hyphen changes nothing", {"-"}, [](OptionRecord&) {}},
    {"a line break ends the group", {"/u\r\nz"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }},
    {"! undoes earlier sources, later letters apply", {"/u/z", "/t", "/!", "/q"},
     [](OptionRecord& o) { o.QueryOnError = 0; }},
    {"! inside a group", {"/uz!m"}, [](OptionRecord& o) { o.QueryEveryFile = 1; }},
    {"c stores the next character unchanged", {"/ca"}, [](OptionRecord& o) { o.DeletedFirstChar[0] = 'a'; }},
    {"c then s: only one character is taken", {"/cxs"},
     [](OptionRecord& o) { o.DeletedFirstChar[0] = 'x'; o.Subdirectories = 1; o.SingleDirectoryListing = 0; }},
    {"c takes a Shift-JIS pair whole", {"/c\x82\xa0s"},
     [](OptionRecord& o) {
       // Both bytes of the pair are stored, lead byte first. The row after this one shows that a
       // later single character also clears the second byte, so no half of an old pair stays
       // behind.
       o.DeletedFirstChar[0] = 0x82; o.DeletedFirstChar[1] = 0xA0;
       // The s behind the pair still acts as an option, so C has taken exactly two bytes. In the
       // literal, s also ends the hex escape; a letter from a to f in that place would be read as
       // part of it.
       o.Subdirectories = 1; o.SingleDirectoryListing = 0;
     }},
    {"c pair then single: second byte cleared", {"/c\x82\xa0", "/c#"},
     [](OptionRecord& o) { o.DeletedFirstChar[0] = '#'; }},
    {"c with an asterisk stores ?", {"/c*"}, [](OptionRecord& o) { o.DeletedFirstChar[0] = '?'; }},
    {"c with a full stop stores ?", {"/c."}, [](OptionRecord& o) { o.DeletedFirstChar[0] = '?'; }},
    {"c with a blank stores ?", {"/c u"},
     [](OptionRecord& o) { o.DeletedFirstChar[0] = '?'; o.OverwriteMode = OverwriteMode::Update; }},
    {"c has no minus form", {"/c-"}, [](OptionRecord& o) { o.DeletedFirstChar[0] = '-'; }},
    {"c at the end of a group changes nothing", {"/ca", "/c"}, [](OptionRecord& o) { o.DeletedFirstChar[0] = 'a'; }},
    {"c slash is a character, not a separator", {"/c/u"},
     [](OptionRecord& o) { o.DeletedFirstChar[0] = '?'; o.OverwriteMode = OverwriteMode::Update; }},
    {"! resets the first character", {"/c#", "/!"}, [](OptionRecord&) {}},
};

TEST_F(OptionsTest, LettersSetTheirFields) {
  for (const LetterCase& c : kLetterCases) {
    SCOPED_TRACE(c.name);
    // Taken before Parse, because Defaults resets the same Options that Parse fills.
    OptionRecord expected = Defaults();
    c.expect(expected);
    Parse(c.words);
    EXPECT_EQ(Describe(Options), Describe(expected));
    // No row holds a positional word, so an entry here would mean that part of an option group was
    // taken for a name.
    EXPECT_EQ(DescribeArguments(), "");
  }
}

// The index is that of the letter. For "/u-z" and index 1 the hyphen at index 2 makes the value 0
// and becomes a blank, which a group passes over, so the parser does not meet the hyphen again as
// a letter.
TEST_F(OptionsTest, SwitchValueBlanksTheMinus) {
  std::string group = "/u-z";
  EXPECT_EQ(SwitchValue(group, 1), 0);
  // The hyphen is overwritten and not removed: the text keeps its length and z stays at index 3,
  // where the next call looks for it.
  EXPECT_EQ(group, "/u z");
  EXPECT_EQ(SwitchValue(group, 3), 1);  // last letter: nothing behind it
  EXPECT_EQ(group, "/u z");
  std::string plain = "/uz";
  // Another letter follows directly, so the value is 1 and the text stays as it was.
  EXPECT_EQ(SwitchValue(plain, 1), 1);
  EXPECT_EQ(plain, "/uz");
}

// ---- Unknown letters and the usage text ---------------------------------------------------------

// Written out independently of the program's copy, as lines.
const char* const kUsageLines[] = {
    "QXMcp.EXE  Ver.3.20",
    "",
    "  Usage:",
    "    QXMcp filename[.qxm] [/s] [/d] [/k]",
    R"(    QXMcp filename[.qxm] dir\ [filenames] [/u|/o|/n|/r|/e] [/i|/d] [options])",
    "          /u  Update new files         /f  No diskfull check",
    "          /o  Overwrite                /z  No attribute copy",
    "          /n  No overwrite             /s  Subdirectories",
    "          /r  Rename                   /t  Time stamp copy (directories)",
    "          /e  Rename when it differs   /m  Message for query, every file",
    "          /i  Undelete files           /q  No query even if error occurred",
    "          /d  Undelete files, quick    /c$ 1st character of deleted files",
    "          /k  Undelete only (with /d)  /!  Initialize options",
    "",
    "     QXM,QXN format  /  Disk Image File",
    "    ( 2HD  8sector )   ( 1261568 bytes )",
    "    ( 2HD 15sector )   ( 1228800 bytes )",
    "    ( 2HD  1.44MB  )   ( 1474560 bytes )",
    "    ( 2DD   640KB  )   (  655360 bytes )",
    "    ( 2DD   720KB  )   (  737280 bytes )",
};

std::string ExpectedUsage() {
  std::string text;
  // The brackets make the second append work on `text`. Without them += groups from the right and
  // would try to append to the pointer `line`. The last line gets its CR LF too.
  for (const char* line : kUsageLines) (text += line) += "\r\n";
  return text;
}

// ShowUsage ends the program, so it runs in a child; called directly it would end the test run.
TEST_F(OptionsTest, ShowUsagePrintsTheTextWithCrLfAndEnds255) {
  const ChildResult run = RunInChild([] { ShowUsage(); });
  EXPECT_EQ(run.Status, 255);
  EXPECT_EQ(run.Output, ExpectedUsage());
}

// The words to parse for each unknown-letter case live here so the child can read them.
std::vector<std::string> gChildWords;

// One unknown letter is enough to end the program with the usage text, whatever good words or
// letters came before it. "/ds!j" has the bad letter behind a "!" in the same group, so the reset
// does not stop the rest from being checked.
TEST_F(OptionsTest, UnknownLettersShowTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"/x"},                  // X is a command, not an option letter
      {"/?"},
      {"-h"},
      {"/u", "disk", "/ug"},   // after positional arguments and good letters
      {"/\x82\xa0"},           // a Shift-JIS character
      {"/ds!j"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // In each case the last word is the one with the unknown letter, so it serves as the row's
    // name.
    SCOPED_TRACE(cases[i].back());
    // Has to be set before the child starts, since the lambda below cannot capture the row.
    gChildWords = cases[i];
    // If Parse accepts the words and returns, the child ends with 0, and the check for 255 fails.
    const ChildResult run = RunInChild([] { Parse(gChildWords); DosExit(0); });
    EXPECT_EQ(run.Status, 255);
    EXPECT_EQ(run.Output, ExpectedUsage());
  }
}

// ---- Positional arguments ------------------------------------------------------------------------

struct ArgumentCase {
  const char* name;
  std::vector<std::string> words;
  const char* arguments;  // as DescribeArguments writes them; "*" marks the placeholder
};

// The rows mostly probe the second name. A separator, a bare drive or a single full stop makes it
// a destination; a wildcard makes it a file spec even beside a backslash, as in "out\?.TXT". A
// file spec moves to slot 3 and the placeholder takes slot 2, so "disk README.TXT" becomes
// "disk|.*|README.TXT". In Shift-JIS the second byte of a character can be 0x5C, the backslash's
// value, so a byte-by-byte search would take such a name for a path.
const ArgumentCase kArgumentCases[] = {
    {"nothing", {}, ""},
    {"image only", {"disk.img"}, "disk.img"},
    {"-s is an option group", {"disk", "-s"}, "disk"},
    {"-s.x is a name", {"-s.x"}, "-s.x"},
    {"hyphen name with a full stop takes a destination", {"-s.x", "out\\"}, "-s.x|out\\"},
    {"empty word is a positional argument", {""}, ""},
    {"trailing backslash: destination", {"disk", "out\\"}, "disk|out\\"},
    {"slash counts as separator", {"disk", "out/"}, "disk|out/"},
    {"inner backslash: destination", {"disk", "a\\b"}, "disk|a\\b"},
    {"drive only: destination", {"disk", "A:"}, "disk|A:"},
    {"full stop: destination", {"disk", "."}, "disk|."},
    {"bare name: file spec behind a placeholder", {"disk", "README.TXT"}, "disk|.*|README.TXT"},
    {"two full stops: file spec", {"disk", ".."}, "disk|.*|.."},
    {"wildcard with a drive: file spec", {"disk", "A:*.TXT"}, "disk|.*|A:*.TXT"},
    {"question mark with a backslash: file spec", {"disk", "out\\?.TXT"}, "disk|.*|out\\?.TXT"},
    {"Shift-JIS trail byte 0x5C is no separator", {"disk", "\x95\x5c"}, "disk|.*|\x95\x5c"},
    {"Shift-JIS name with a real backslash", {"disk", "\x95\x5c\\"}, "disk|\x95\x5c\\"},
    {"third and later are file specs whatever they hold", {"disk", "out\\", "a.b", "x:\\y\\"},
     "disk|out\\|a.b|x:\\y\\"},
    {"bare name then more names", {"disk", "a.b", "c.d"}, "disk|.*|a.b|c.d"},
    {"option groups between arguments", {"disk", "/u", "out\\", "-z", "*.*"}, "disk|out\\|*.*"},
};

TEST_F(OptionsTest, PositionalArgumentsFillTheSlots) {
  for (const ArgumentCase& c : kArgumentCases) {
    SCOPED_TRACE(c.name);
    Parse(c.words);
    EXPECT_EQ(DescribeArguments(), c.arguments);
  }
}

// Slots are counted from 1: the image, the destination, then the file specs. Code that asks for
// the destination gets "." whether it was typed or filled in; only the Placeholder flag tells the
// two apart.
TEST_F(OptionsTest, PlaceholderReadsAsFullStop) {
  Parse({"disk", "README.TXT"});
  EXPECT_EQ(ImageSpec(), "disk");
  EXPECT_EQ(Destination(), ".");
  EXPECT_EQ(ArgumentText(3), "README.TXT");
  // A number past the last slot gives an empty text, so a caller can ask without checking the
  // count first.
  EXPECT_EQ(ArgumentText(4), "");
}

// ---- The variable and the option file ------------------------------------------------------------

class OptionFileTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // A writable array and not a pointer to a literal, because mkdtemp writes the name it chose
    // over the X's.
    char pattern[] = "/tmp/qxmcp-options-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    // The same directory in DOS form: "/tmp/qxmcp-options-ab12cd" becomes
    // "Z:\tmp\qxmcp-options-ab12cd\qxmcp.EXE" once the loop has turned the slashes. No such
    // program file is created; the path only serves to derive the option file's name.
    programPath_ = "Z:" + directory_ + "/qxmcp.EXE";
    for (char& c : programPath_) {
      if (c == '/') c = '\\';
    }
  }
  void TearDown() override {
    // Removes whatever the test left under the option file's name, be it a file or, in one test, a
    // directory.
    std::filesystem::remove_all(directory_);
    OptionsTest::TearDown();
  }
  // Writes the bytes exactly as given. The length comes from the view, so a zero byte in the
  // middle does not cut the file short, and "wb" empties an earlier file, so each table row
  // replaces the one before it.
  void WriteOptionFile(std::string_view bytes) {
    std::FILE* file = std::fopen((directory_ + "/qxmcp.opt").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // Unlike a plain Parse, this names a program path beside which WriteOptionFile puts its file, so
  // the option file becomes the first source.
  void ParseWith(std::vector<std::string> words) { Parse(std::move(words), programPath_); }

  // The host's form of the path, used to create and remove files; programPath_ is the DOS form
  // handed to the parser.
  std::string directory_;
  std::string programPath_;
};

// The extension gives way to ".opt" and the directory stays, so the file is looked for beside the
// program. An empty result stands for no option file: "A.EXE" with 5 characters still gets a name.
TEST_F(OptionFileTest, OptionFileName) {
  EXPECT_EQ(OptionFileName("C:\\BIN\\QXMCP.EXE"), "C:\\BIN\\QXMCP.opt");
  EXPECT_EQ(OptionFileName("A.EXE"), "A.opt");
  EXPECT_EQ(OptionFileName("A.EX"), "");  // 4 characters: no option file
  EXPECT_EQ(OptionFileName(""), "");
}

struct FileCase {
  const char* name;
  // A std::string and not a C string, because one row has a zero byte in the middle and needs its
  // length kept.
  std::string file;
  std::vector<std::string> words;
  void (*expect)(OptionRecord&);
  const char* arguments;
};

// The length limit is checked from both sides: "/u" and 77 blanks are 79 bytes, so z is the 80th
// and still counts; with 78 blanks it is the 81st and is not read. The file is parsed as one text,
// so in "/c /u" the C takes the blank as its character and stores "?". Leading blanks and line
// breaks are skipped before the first line is taken, which is why "\r\n/u" still sets the mode.
const FileCase kFileCases[] = {
    {"first line only, CR LF", "/u/z\r\n/q\r\n", {}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; }, ""},
    {"first line only, LF", "/u/z\n/q\n", {}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; }, ""},
    {"end-of-file mark ends the text", "/u\x1a/q", {}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }, ""},
    {"blanks between groups", "/u /z", {}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; }, ""},
    {"blank after c stores ?", "/c /u\r\n", {}, [](OptionRecord& o) { o.DeletedFirstChar[0] = '?'; o.OverwriteMode = OverwriteMode::Update; }, ""},
    {"command line overrides the file", "/u", {"/o"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Overwrite; }, ""},
    {"! on the command line undoes the file", "/uzq", {"/!", "/t"}, [](OptionRecord& o) { o.DirectoryTimes = 1; }, ""},
    {"empty file adds nothing", "", {"disk", "out\\"}, [](OptionRecord&) {}, "disk|out\\"},
    {"blank lines only add nothing", " \t\r\n\r\n", {"disk"}, [](OptionRecord&) {}, "disk"},
    {"leading line break is passed over", "\r\n/u\r\n", {"disk"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }, "disk"},
    {"leading blank is passed over", "  /u", {"disk"}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }, "disk"},
    {"a name in the file comes first, without its line break", "GAMES\r\n", {"out\\"}, [](OptionRecord&) {}, "GAMES|out\\"},
    {"80th byte is read", std::string("/u") + std::string(77, ' ') + "z", {},
     [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; o.CopyAttributes = 0; }, ""},
    {"81st byte is not", std::string("/u") + std::string(78, ' ') + "z", {}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }, ""},
    {"zero byte ends the text", std::string("/u\0z", 4), {}, [](OptionRecord& o) { o.OverwriteMode = OverwriteMode::Update; }, ""},
};

TEST_F(OptionFileTest, OptionFileComesFirst) {
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    WriteOptionFile(c.file);
    // Built before ParseWith for the same reason as in the letter test: Defaults overwrites
    // Options.
    OptionRecord expected = Defaults();
    c.expect(expected);
    ParseWith(c.words);
    EXPECT_EQ(Describe(Options), Describe(expected));
    EXPECT_EQ(DescribeArguments(), c.arguments);
  }
}

TEST_F(OptionFileTest, UnknownLetterInTheFileShowsTheUsage) {
  WriteOptionFile("/ux\r\n");
  // Only the program path, with no further words, so the unknown x can come from nowhere but the
  // file.
  gChildWords = {programPath_};
  // Calls ParseOptions directly, because gChildWords already starts with the program path. Parse
  // would put its default path in front, and the option file would not be found.
  const ChildResult run = RunInChild([] { ResetOptions(); ParseOptions(gChildWords); DosExit(0); });
  EXPECT_EQ(run.Status, 255);
  EXPECT_EQ(run.Output, ExpectedUsage());
}

// The command line must still be parsed when the read fails, so the image name has to arrive as
// usual.
TEST_F(OptionFileTest, UnreadableOptionFileAddsNothing) {
  // A directory under the option file's name opens (or not) but cannot be read.
  ASSERT_EQ(mkdir((directory_ + "/qxmcp.opt").c_str(), 0700), 0);
  ParseWith({"disk"});
  EXPECT_EQ(Describe(Options), Describe(Defaults()));
  EXPECT_EQ(DescribeArguments(), "disk");
}

// The letters are chosen so that each source leaves a trace: N and U compete for the same field, Z
// stands only in the file and T only in the variable. A source that was skipped, or read out of
// turn, shows in one of the three fields.
TEST_F(OptionFileTest, SourcesAreReadFileThenVariableThenCommandLine) {
  WriteOptionFile("/n/z");
  setenv("QXMCP", "/u/t", 1);
  ParseWith({});
  EXPECT_EQ(Options.OverwriteMode, OverwriteMode::Update);  // the variable over the file
  EXPECT_EQ(Options.CopyAttributes, 0);
  EXPECT_EQ(Options.DirectoryTimes, 1);

  // The file and the variable are still in place and are read again. O and "T-" override the
  // variable's U and T, while the file's Z, which nothing later touches, stays in force.
  ParseWith({"/o", "/t-"});
  EXPECT_EQ(Options.OverwriteMode, OverwriteMode::Overwrite);  // the command line over both
  EXPECT_EQ(Options.CopyAttributes, 0);
  EXPECT_EQ(Options.DirectoryTimes, 0);

  ParseWith({"/!"});
  EXPECT_EQ(Describe(Options), Describe(Defaults()));
}

// Parse gives no option file here, so the variable is the first source. Each setenv replaces the
// previous value, and TearDown removes the last one.
TEST_F(OptionsTest, Variable) {
  setenv("QXMCP", "/u /q", 1);
  Parse({"disk"});
  EXPECT_EQ(Options.OverwriteMode, OverwriteMode::Update);
  EXPECT_EQ(Options.QueryOnError, 0);
  EXPECT_EQ(DescribeArguments(), "disk");

  // A name in the variable is a positional argument in front of the command line's.
  setenv("QXMCP", "GAMES", 1);
  Parse({"out\\"});
  EXPECT_EQ(DescribeArguments(), "GAMES|out\\");

  // An empty variable counts as unset, as DOS keeps no empty variables.
  setenv("QXMCP", "", 1);
  Parse({"disk", "out\\"});
  EXPECT_EQ(DescribeArguments(), "disk|out\\");
  EXPECT_EQ(Describe(Options), Describe(Defaults()));
}

// ---- One-letter commands -------------------------------------------------------------------------

struct CommandCase {
  const char* name;
  std::vector<std::string> words;
  // The slots after ApplyCommandLetter: the letter itself is gone and the image stands in slot 1.
  const char* arguments;
  // This and the next field are the expected flags. The default is 0 and 1, so a row with other
  // values shows what its letter changed.
  std::uint8_t subdirectories;
  std::uint8_t singleDirectoryListing;
};

// The letter is first parsed as an ordinary name. "E GAMES README.TXT" gives
// "E|.*|GAMES|README.TXT", because GAMES looks like a file spec, and the rewrite turns that into
// "GAMES|.*|README.TXT". "E . GAMES" gives "E|.|GAMES" instead: its full stop was typed, not
// filled in, so it is kept as the image name. X sets only Subdirectories and leaves the listing
// flag at 1, whereas the S option also clears that flag; V clears the listing flag alone.
const CommandCase kCommandCases[] = {
    {"E with an image: everything into the current directory", {"E", "GAMES"}, "GAMES|.|*.*", 0, 1},
    {"lower-case e", {"e", "GAMES"}, "GAMES|.|*.*", 0, 1},
    {"E with a destination", {"E", "GAMES", "A:\\WORK\\"}, "GAMES|A:\\WORK\\|*.*", 0, 1},
    {"E with a destination and a file spec", {"E", "GAMES", "out\\", "*.TXT"}, "GAMES|out\\|*.TXT", 0, 1},
    {"E with a bare name: that file into the current directory", {"E", "GAMES", "README.TXT"},
     "GAMES|.*|README.TXT", 0, 1},
    {"X with a directory recreates subdirectories", {"X", "GAMES", "out\\"}, "GAMES|out\\|*.*", 1, 1},
    {"X keeps the S option's listing flag", {"X", "GAMES", "/s-"}, "GAMES|.|*.*", 1, 1},
    {"L drops everything after the image", {"L", "GAMES", "A.TXT", "B.TXT"}, "GAMES", 0, 1},
    {"V lists all directories", {"V", "GAMES", "out\\"}, "GAMES", 0, 0},
    {"a typed full stop is an image name", {"E", ".", "GAMES"}, ".|.*|GAMES", 0, 1},
    {"other letter empties slot 1", {"Q", "GAMES"}, "", 0, 1},
    {"options between command and image", {"e", "/u", "GAMES"}, "GAMES|.|*.*", 0, 1},
};

TEST_F(OptionsTest, ApplyCommandLetterRewritesTheArguments) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.name);
    Parse(c.words);
    // Runs after the whole parse, when option groups have already been taken out of the arguments.
    // In "e /u GAMES" the image therefore directly follows the letter.
    ApplyCommandLetter();
    EXPECT_EQ(DescribeArguments(), c.arguments);
    EXPECT_EQ(Options.Subdirectories, c.subdirectories);
    EXPECT_EQ(Options.SingleDirectoryListing, c.singleDirectoryListing);
  }
}

}  // namespace
