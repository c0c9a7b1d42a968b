// Text from the board's files, a letter, the file system or the command line, as the
// programs show it on a terminal or write it to a stream: nothing in it can move the
// cursor, start a line, ring the bell or send the terminal a command (an escape sequence
// that sets the window's title or the colours). One rule for every program and every
// output: each byte of a control character (C0, DEL, C1) and each byte that is not valid
// UTF-8 is shown as \xNN (two upper-case hex digits); everything else is shown as it is.
// A backslash stays a backslash (DOS paths are full of them), so the text is for reading,
// not for turning back into the bytes.
//
// Which function a text goes through depends on what its bytes are:
//  - board text (user names, sender, subject, a letter's lines): code page 437, shown as
//    the UTF-8 of its glyphs, which ld-checkarea, the dry-run list and the warnings have
//    always printed; only its control bytes become \xNN.
//  - a name of the file system (a path, also one read from a board file), a command-line
//    argument, an environment value, or a whole line made of them and of program text:
//    its bytes as the file system holds them, UTF-8 where they are.
//  - text that stays code page 437 (written on the board's 80 x 25 screen, or printed by
//    ld-checkarea --raw): its control bytes become \xNN, bytes 128 to 255 stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Code page 437 as UTF-8 glyphs, control bytes (0 to 31 and 127) as \xNN.
std::string ShownBoardText(std::string_view cp437);

// UTF-8 as it is, but every byte of a control character or of what is not valid UTF-8
// as \xNN. Applying it again changes nothing, so a line may be shown whole after some of
// its parts were shown already.
std::string ShownName(std::string_view bytes);

// Control bytes (0 to 31 and 127) as \xNN, every other byte as it is.
std::string EscapeControlBytes(std::string_view bytes);

}  // namespace platform
