// How the terminal's own habits meet the DOS key reader: the erase key stands for Backspace,
// and keys typed before a question was shown are thrown away when it is. Both apply only to
// keys read from a terminal; input from a pipe or file is every byte, in order.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string_view>

// Notes text that goes out to standard output: a line end in it means a new question may be
// on its way, so that the next key read from the terminal discards what was typed ahead.
void NoteOutputForKeys(std::string_view bytes);

// Whether the terminal's pending input is to be discarded as key mode is entered: a line end
// has been written since the last key was read from it. Asking takes the answer.
bool TakeTypeAheadDiscard();

// The key as DOS sees it: the terminal's erase character (VERASE, 0x7F on most terminals) is
// the Backspace key, 8.
std::uint8_t TerminalKey(const struct termios& settings, std::uint8_t byte);
