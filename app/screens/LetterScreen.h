// The letter file screen: asks for the text file that holds the letter, rewraps it into
// the scratch file QMX.TMP with lines of at most 76 characters, previews the first 20
// lines with the letter's colour codes applied, and asks whether to use it.
//
// Colour codes are a backslash and two letters (\YE yellow, \BI blink, \NO normal ...);
// the preview interprets them, the stored letter keeps them as typed.
#pragma once

#include <string>

#include "app/core/LetterText.h"

inline constexpr int LetterNameMax = 77;
inline constexpr int PreviewLineCount = 20;

// The name typed on the letter file screen: after RunLetterFileScreen, the accepted one.
extern std::string LetterFileName;

// Runs the screen until the operator accepts a letter, which is then in QMX.TMP, held
// open in ScratchFile.
// An empty name, or a file that cannot be opened or is not a plain file, ends the program
// (exit code 0) after closing the user files and the configuration; so does a hang-up or
// termination request while the letter is read and rewrapped, with the mailing run's
// line for it.
void RunLetterFileScreen();

// Writes the line with its colour codes applied, then a line end. Colours carry over.
void RenderPreviewLine(const std::string& line);

// "Use this file? " with a Yes/No selector on row 24; true for Yes.
bool ConfirmLetter();
