// The main driver: reads the options, then treats every image file that matches the image
// argument, loading its boot area and FAT, printing its track map and volume label and
// listing or extracting it. Owns DestinationPath and the drive and directory to put back at every exit.
#pragma once

#include <cstdint>
#include <string>

extern std::string DestinationPath;

// Runs the program; the result is the exit status of its normal end.
std::uint8_t RunDriver(int argc, char** argv);

// Puts back the drive and directory that were current before the first extraction; false
// when either could not be made current again.
bool RestoreDriveAndDirectory();

// Ctrl-C and Ctrl-Break: "\n強制終了します" and kInterruptedStatus (254).
[[noreturn]] void OnInterrupt();
