// The program's entry and spine: start-up, the three phases and every way out.
#pragma once

#include <string>

extern const char* const BannerLine;

// The whole program on the console that is already started; ends by platform::EndProgram.
void DriverRun(int parameterCount);
void LoadStartupData();
void WaitForEnter();

// The process entry: picks the console, runs the program, returns the exit code.
int LetterdropMain(int argc, char** argv);
