// The program's entry and spine: start-up, the three phases and every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern const char* const BannerLine;

// The whole program on the console that is already started; ends by platform::EndProgram.
void DriverRun(int parameterCount);
// Starts the modules in their order (multitasker, configuration, file layer, user files,
// expanded memory, record store, message base), each registering its exit handler.
void StartModules();
void LoadStartupData();
// The closing steps of the driver's own ways out, as far as the program has come, then
// the end with exitCode.
[[noreturn]] void ShutDown(int exitCode);
void WaitForEnter();

struct MessageText;
// Fills text from QMX.TMP: at most maxLines - 2 letter lines, then an empty line and
// BannerLine; warns when the letter was cut. Answers the letter lines loaded.
int16_t LoadLetterText(MessageText& text, int16_t maxLines);
// The rule of LoadLetterText over any source of wrapped lines (readLine is called only
// while atEnd answers false): the lines a message of maxLines holds, then the empty line
// and BannerLine. truncated tells whether lines were left over.
int16_t FillLetterText(MessageText& text, int16_t maxLines, const std::function<bool()>& atEnd,
                       const std::function<std::string()>& readLine, bool& truncated);
// The most lines a letter of an area with this MaxLines is given, its empty line and
// banner included: MaxLines, or what a message holds (1000) when MaxLines is more. The
// truncation warnings name it.
int16_t LetterLineLimit(int16_t maxLines);

// The process entry: picks the console, runs the program, returns the exit code.
int LetterdropMain(int argc, char** argv);
