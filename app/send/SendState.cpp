/*
 * Helpers the run's stages share: they end the program with a reported line and an exit code, or
 * set up a LineFile over a named file, a pipe or standard input. A failed open goes through
 * SendFail, so its caller needs no check.
 */
#include "app/send/SendState.h"

#include "app/core/Startup.h"
#include "common/ExitCodes.h"
#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Signals.h"

void SendFail(SendState& st, int exitCode, const std::string& line) {
  st.Rep.Line(line);
  platform::EndProgram(exitCode);
}

// Fits only before the first letter is posted, as its line says none was sent; the board is closed
// first because SendFail ends the program.
void StopPoint(SendState& st, const char* during) {
  if (!platform::StopRequested()) return;
  CloseBoardFiles();
  SendFail(st, ExitStopped, "stopped by " + platform::StopSignalName() + " while " + during + ": no letter sent");
}

void OpenNamedFile(SendState& st, LineFile& f, const std::string& what, const std::string& name) {
  platform::FoundFile found;
  // A pipe is tried only when Find fails; if the name is no pipe either, Find's code is the one
  // reported.
  int code = platform::Fs().Find(name, &found);
  if (code == platform::kErrNone)
    code = LineFileOpenRead(f, name);
  else if (platform::NamesPipe(name))
    code = LineFileOpenPipe(f, name);
  if (code != platform::kErrNone)
    SendFail(st, OpenFailureExitCode(name, code),
             "cannot read " + what + " '" + name + "': " + platform::OpenErrorText(name, code));
}

void OpenStandardInput(SendState& st, LineFile& f) {
  f.Name = LetterFromStandardInput;
  if (std::istream* in = st.Io.In) {
    // The stream is held by pointer, so it must outlive f; its end shows as a count of 0, not as
    // an error code.
    f.Source = [in](uint8_t* buffer, uint32_t count, uint32_t* done) {
      in->read(reinterpret_cast<char*>(buffer), count);
      *done = static_cast<uint32_t>(in->gcount());
      return platform::kErrNone;
    };
    return;
  }
  f.Source = [](uint8_t* buffer, uint32_t count, uint32_t* done) {
    const int code = platform::Fs().ReadStream(platform::kStandardInput, buffer, count, done);
    if (code != platform::kErrNone) platform::RunTimeError(code, "reading standard input");
    return code;
  };
}

bool LetterFromStdin(const SendOptions& o) { return o.LetterFile == LetterFromStandardInput; }

void SendWarn(SendState& st, const std::string& text) {
  if (!st.Options.Quiet) st.Rep.Line("warning: " + text);
}
