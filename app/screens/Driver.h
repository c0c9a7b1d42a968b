// The program's entry and spine: start-up, the three phases and every way out.
#pragma once

#include <cstdint>

#include "app/core/Startup.h"

// The whole program on the console that is already started; ends by platform::EndProgram.
void DriverRun(int parameterCount);

void LoadStartupData();
// The closing steps of the driver's own ways out, as far as the program has come, then
// the end with exitCode.
[[noreturn]] void ShutDown(int exitCode);
void WaitForEnter();

struct MessageText;
// Fills text from QMX.TMP, read through ScratchFile as the letter screen left it, which
// is closed after: at most maxLines - 2 letter lines, then an empty line and BannerLine;
// warns when the letter was cut. Answers the letter lines loaded.
int16_t LoadLetterText(MessageText& text, int16_t maxLines);

// The process entry: picks the console, runs the program, returns the exit code.
int LetterdropMain(int argc, char** argv);
