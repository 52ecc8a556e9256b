// The program's message texts (Shift-JIS), the statuses it ends with, the reporters that
// print a message and set its status, and the one exit path that every end of the program
// takes. A message's number is the status it ends the program with or leaves in ExitStatus.
// Reporters that name the image file are given its path: none of them reaches into the image
// code.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Texts of the numbered messages, indexed by their number; texts without a final line
// break are printed as a line. Messages 2 and 5 take the image path for %s.
inline constexpr std::array<std::string_view, 11> MessageTexts = {
    "",
    // \nドライブの指定が違います.(1)
    "\n\x83h\x83\x89\x83" "C\x83u\x82\xcc\x8ew\x92\xe8\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7.(1)",
    // \nこのディスクは使えません.(2) ドライブ %s\n
    "\n\x82\xb1\x82\xcc\x83" "f\x83" "B\x83X\x83N\x82\xcd\x8eg\x82\xa6\x82\xdc\x82\xb9\x82\xf1.(2) "
    "\x83h\x83\x89\x83" "C\x83u %s\n",
    // \nディレクトリの指定が違います.(3)
    "\n\x83" "f\x83" "B\x83\x8c\x83N\x83g\x83\x8a\x82\xcc\x8ew\x92\xe8\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7.(3)",
    // シークエラーです.(4): kept in its place, never given: every read of the image names its position
    "\x83V\x81[\x83N\x83G\x83\x89\x81[\x82\xc5\x82\xb7.(4)",
    // \nファイルアロケーションテーブルが不良です.(5) ドライブ %s\n
    "\n\x83t\x83@\x83" "C\x83\x8b\x83" "A\x83\x8d\x83P\x81[\x83V\x83\x87\x83\x93\x83" "e\x81[\x83u\x83\x8b"
    "\x82\xaa\x95s\x97\xc7\x82\xc5\x82\xb7.(5) \x83h\x83\x89\x83" "C\x83u %s\n",
    // 読み込みができません.(6)
    "\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xaa\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1.(6)",
    // 書き込みが出来ません.(7)
    "\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xaa\x8fo\x97\x88\x82\xdc\x82\xb9\x82\xf1.(7)",
    // ディスクがいっぱいです.(8)
    "\x83" "f\x83" "B\x83X\x83N\x82\xaa\x82\xa2\x82\xc1\x82\xcf\x82\xa2\x82\xc5\x82\xb7.(8)",
    // クラスタが無効です.(9)
    "\x83N\x83\x89\x83X\x83^\x82\xaa\x96\xb3\x8c\xf8\x82\xc5\x82\xb7.(9)",
    // \nメモリが足りません.(10)
    "\n\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1.(10)",
};

// The statuses of the numbered messages, and of the two ends that print none of them.
inline constexpr std::uint8_t kBadDriveStatus = 1;
inline constexpr std::uint8_t kBadDiskStatus = 2;
inline constexpr std::uint8_t kBadDirectoryStatus = 3;
inline constexpr std::uint8_t kBadFatStatus = 5;
inline constexpr std::uint8_t kReadErrorStatus = 6;
inline constexpr std::uint8_t kWriteFailedStatus = 7;
inline constexpr std::uint8_t kDiskFullStatus = 8;
inline constexpr std::uint8_t kBadClusterStatus = 9;
inline constexpr std::uint8_t kNoMemoryStatus = 10;
inline constexpr std::uint8_t kInterruptedStatus = 254;  // Ctrl-C or Ctrl-Break
inline constexpr std::uint8_t kUsageStatus = 255;        // the usage text, for a wrong option

// \n強制終了します
inline constexpr std::string_view kInterruptText = "\n\x8b\xad\x90\xa7\x8fI\x97\xb9\x82\xb5\x82\xdc\x82\xb7";

// The program's own text in the language of the locale: the Japanese text itself, or its
// English from the message catalogue. `text` is one of the program's string constants, which
// end in a zero byte; texts from the image never go through here.
std::string_view Localized(std::string_view text);

// Ends the program with the status; the exit function runs first.
[[noreturn]] void EndProgram(std::uint8_t status);

// The reporters below that take a `path` are told the file or directory the message is about
// (as the program names it, CP932; empty when there is none to name) and the host's `reason`
// (DosErrorReason right after the service that failed; empty where the host was not asked).
// The detail follows the message in the English texts, "Invalid drive specification (1):
// disks/x.img: No such file or directory", and goes to standard error in every locale as one
// line "qxmcp: PATH: REASON"; the Japanese texts stay as they are. Without a reason the detail
// is the path alone.

// Message (1): the image file cannot be opened. Exit 1.
[[noreturn]] void ReportBadDrive(std::string_view path = {}, std::string_view reason = {});
// Message (3): the destination drive or directory is wrong. Exit 3.
[[noreturn]] void ReportBadDirectory(std::string_view path = {}, std::string_view reason = {});
// Message (6): reading the image file failed. Exit 6.
[[noreturn]] void ReportReadError(std::string_view path = {}, std::string_view reason = {});
// Message (7): an output file cannot be made or finished. ExitStatus 7, the run goes on.
void ReportWriteFailed(std::string_view path = {}, std::string_view reason = {});
// Message (8): the destination disk is full. ExitStatus 8, the run goes on.
void ReportDiskFull(std::string_view path = {}, std::string_view reason = {});
// Message (9): a deleted entry cannot be recovered. ExitStatus 9, the run goes on.
void ReportBadCluster();
// Message (10): not enough memory. Exit 10.
[[noreturn]] void ReportNoMemory();

// ---- Reporters of a bad image, which name the image file ----------------------------------

// Message (2) with the image path: the image is refused. ExitStatus 2; the caller closes the
// image and the run goes on with the next one.
void ReportBadImage(std::string_view imagePath);
// Message (5) with the image path: the FAT is damaged. Exit 5.
[[noreturn]] void ReportBadFat(std::string_view imagePath);
