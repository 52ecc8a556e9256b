// The option sources and their parsing: the option file beside the program, the variable
// QXMCP and the command line, read in that order into the option record `Options` and the
// positional arguments `Arguments` (both defined in console/records.cpp and owned here as far
// as filling them goes), the one-letter commands L, V, E and X, and the usage text.
// Reads the option file and the variable through the DOS layer; prints through the console
// routines; ends the program through EndProgram.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The environment variable that holds default options.
inline constexpr std::string_view OptionVariable = "QXMCP";

// The option file is read up to this many bytes; only its first line counts.
inline constexpr std::size_t kOptionFileLimit = 80;

// Printed for an unknown option letter and for a missing image argument; "\n" goes out as
// CR LF.
inline constexpr std::string_view UsageText =
    "QXMcp.EXE  Ver." QXMCP_VERSION "\n"
    "\n"
    "  Usage:\n"
    "    QXMcp filename[.qxm] [/s] [/d] [/k]\n"
    "    QXMcp filename[.qxm] dir\\ [filenames] [/u|/o|/n|/r|/e] [/i|/d] [options]\n"
    "          /u  Update new files         /f  No diskfull check\n"
    "          /o  Overwrite                /z  No attribute copy\n"
    "          /n  No overwrite             /s  Subdirectories\n"
    "          /r  Rename                   /t  Time stamp copy (directories)\n"
    "          /e  Rename when it differs   /m  Message for query, every file\n"
    "          /i  Undelete files           /q  No query even if error occurred\n"
    "          /d  Undelete files, quick    /c$ 1st character of deleted files\n"
    "          /k  Undelete only (with /d)  /!  Initialize options\n"
    "\n"
    "     QXM,QXN format  /  Disk Image File\n"
    "    ( 2HD  8sector )   ( 1261568 bytes )\n"
    "    ( 2HD 15sector )   ( 1228800 bytes )\n"
    "    ( 2HD  1.44MB  )   ( 1474560 bytes )\n"
    "    ( 2DD   640KB  )   (  655360 bytes )\n"
    "    ( 2DD   720KB  )   (  737280 bytes )\n";

// Printed for --help after the usage text: what this host adds to it; "\n" goes out as CR LF.
inline constexpr std::string_view HostHelpText =
    "\n"
    "  On this host:\n"
    "    Reads raw images of 1261568, 1228800, 1474560, 655360, 737280, 327680,\n"
    "    368640, 163840, 184320, 1720320, 1763328 and 2949120 bytes (also behind a\n"
    "    4096-byte header), QXM and QXN, D88 (D77, D98, D68), NFD, DIM, IMD,\n"
    "    TeleDisk (TD0), CopyQM (CQM), HFE (floppy emulators), FDI, DCP/DCU, DIP\n"
    "    and FDD files; the form is told by size and bytes.\n"
    "    Host paths are relative (disks/x.img, out/) or from the root as Z:/srv/out/;\n"
    "    a word that starts with / is a group of options (/srv/out is /s /r /v ...).\n"
    "    A destination ends in /: qxmcp disk.img out/ (qxmcp disk.img out extracts\n"
    "    the files named OUT into the current directory).\n"
    "    Quote wildcards and backslashes: qxmcp 'disks/*.img' out/ '*.TXT'\n"
    "    Output lines end in CR LF: qxmcp disk.img | tr -d '\\r'\n"
    "\n"
    "    --help            this text\n"
    "    --version         the version and the licence\n"
    "    --catalog IMAGE...  one record per file of every image, for scripts\n"
    "    --long-names      list and extract by the long names of Windows disks\n"
    "\n"
    "    The whole manual: man qxmcp\n";

// Printed for --version, as one line.
inline constexpr std::string_view VersionText = "qxmcp " QXMCP_VERSION;

// Printed for --version after the version line.
inline constexpr std::string_view LicenceText = "Licence: MIT License; with zlib (Zlib) and OpenSSL's libcrypto (Apache-2.0) built in (the copyright file in share/doc/qxmcp/ of the installed program)";

// Gives every field of `Options` its default.
void ResetOptions();

// The option file's name for the program's own path: its last three characters replaced
// by "opt". Empty (no option file) when the path has 4 characters or fewer.
std::string OptionFileName(std::string_view programPath);

// Reads the option file, the variable and the command-line words (words[0] is the program's
// path in DOS form, the rest the words of the command tail) into `Options` and `Arguments`.
// Does not return on an unknown option letter (usage text, kUsageStatus), nor on a long option
// of the command line: "--help" (usage text and HostHelpText, status 0), "--version" (the
// version and licence lines, status 0), and any other word of "--" and a letter but
// "--long-names" (usage text, kUsageStatus), looked at before anything is read. A command-line
// word that starts with "/" and names an existing host file or directory is still an option
// group, and standard error is told how a host path is written.
void ParseOptions(std::span<const std::string> words);

// The value of the option letter at `position` of `source`: 0 when a "-" stands right
// behind it (that "-" is turned into a blank, so the scan skips it), otherwise 1.
int SwitchValue(std::string& source, std::size_t position);

// Rewrites `Arguments` for a one-letter command (L, V, E, X) in slot 1; any other letter
// empties slot 1. Called at most once per run, when slot 1 names no image.
void ApplyCommandLetter();

// Prints the usage text and ends the program with kUsageStatus (255).
[[noreturn]] void ShowUsage();
