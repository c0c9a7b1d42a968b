#include "app/core/LineFile.h"

#include "platform/ErrorText.h"
#include "platform/Exit.h"
#include "platform/Files.h"
#include "platform/Signals.h"

namespace {

constexpr uint32_t kChunk = 4096;

[[noreturn]] void Fail(const LineFile& f, int code, const char* what, std::string why = {}) {
  // A pipe is no plain file, and that is not why its read failed.
  if (why.empty()) why = f.Source ? platform::ErrorText(code) : platform::OpenErrorText(f.Name, code);
  platform::RunTimeError(code, std::string(what) + " " + platform::AbsolutePath(f.Name), why);
}

void StopIfRequested(LineFile& f) {
  if (f.OnStopRequest && platform::StopRequested()) {
    f.OnStopRequest();
    platform::EndProgram(0);  // in case it returned
  }
}

uint32_t ReadOn(LineFile& f, uint8_t* buffer, uint32_t count) {
  StopIfRequested(f);
  uint32_t done = 0;
  int code =
      f.Source ? f.Source(buffer, count, &done) : platform::Fs().Read(f.Handle, f.Position, buffer, count, &done);
  if (code != platform::kErrNone) Fail(f, code, "reading");
  f.Position += done;
  // A stream that gave nothing because of a stop has not ended.
  if (done == 0 && f.Source) StopIfRequested(f);
  return done;
}

int PeekByte(LineFile& f) {
  if (f.Ended) return -1;
  if (f.Next == f.Buffer.size()) {
    f.Buffer.resize(kChunk);
    const uint32_t done = ReadOn(f, f.Buffer.data(), kChunk);
    f.Buffer.resize(done);
    f.Next = 0;
    if (done == 0) {
      f.Ended = true;
      return -1;
    }
  }
  uint8_t b = f.Buffer[f.Next];
  if (b == kEndOfFileMark) {
    f.Ended = true;
    return -1;
  }
  return b;
}

void FlushWrites(LineFile& f) {
  if (f.Buffer.empty()) return;
  uint32_t done = 0;
  int code = platform::Fs().Write(f.Handle, f.Position, f.Buffer.data(), static_cast<uint32_t>(f.Buffer.size()), &done);
  if (code == platform::kErrNone && done < f.Buffer.size()) code = platform::kErrDiskWrite;
  if (code != platform::kErrNone) Fail(f, code, "writing");
  f.Position += done;
  f.Buffer.clear();
}

void Reset(LineFile& f, const std::string& name, platform::FileHandle h, bool writing) {
  f.Handle = h;
  f.Name = name;
  f.Writing = writing;
  f.Position = 0;
  f.Buffer.clear();
  f.Next = 0;
  f.Ended = false;
  f.Source = nullptr;
}

}  // namespace

LineFile::~LineFile() {
  if (Handle != platform::kNoHandle) platform::Fs().Close(Handle);
}

int LineFileOpenRead(LineFile& f, const std::string& name) {
  LineFileClose(f);
  platform::FileHandle h = platform::kNoHandle;
  int code = platform::Fs().Open(name, false, &h);
  if (code != platform::kErrNone) return code;
  Reset(f, name, h, false);
  return platform::kErrNone;
}

int LineFileOpenPipe(LineFile& f, const std::string& name) {
  LineFileClose(f);
  platform::FileHandle h = platform::kNoHandle;
  int code = platform::Fs().OpenPipe(name, &h);
  if (code != platform::kErrNone) return code;
  Reset(f, name, h, false);
  f.Source = [h](uint8_t* buffer, uint32_t count, uint32_t* done) {
    return platform::Fs().ReadStream(h, buffer, count, done);
  };
  return platform::kErrNone;
}

uint32_t LineFileReadPiece(LineFile& f, uint8_t* buffer, uint32_t count) {
  if (f.Ended || count == 0) return 0;
  const uint32_t done = ReadOn(f, buffer, count);
  if (done == 0) f.Ended = true;
  return done;
}

void LineFileCreate(LineFile& f, const std::string& name) {
  LineFileClose(f);
  platform::FileHandle h = platform::kNoHandle;
  f.Name = name;
  int code = platform::Fs().CreateNew(name, &h);
  if (code != platform::kErrNone) Fail(f, code, "creating", platform::NotPlainFileText(name));
  Reset(f, name, h, true);
}

void LineFileRewind(LineFile& f) {
  if (f.Writing) FlushWrites(f);
  f.Writing = false;
  f.Position = 0;
  f.Buffer.clear();
  f.Next = 0;
  f.Ended = false;
}

void LineFileClose(LineFile& f) {
  if (f.Handle == platform::kNoHandle) return;
  if (f.Writing) FlushWrites(f);
  platform::FileHandle h = f.Handle;
  f.Handle = platform::kNoHandle;
  f.Buffer.clear();
  f.Next = 0;
  int code = platform::Fs().Close(h);
  if (code != platform::kErrNone) Fail(f, code, "closing");
}

int LineFileReadByte(LineFile& f) {
  int b = PeekByte(f);
  if (b >= 0) ++f.Next;
  return b;
}

bool LineFileAtEnd(LineFile& f) { return PeekByte(f) < 0; }

std::string LineFileReadLine(LineFile& f, size_t maxLen) {
  std::string line;
  for (int b; (b = LineFileReadByte(f)) >= 0;) {
    if (b == '\n') break;
    if (b == '\r') {
      if (PeekByte(f) == '\n') ++f.Next;
      break;
    }
    if (line.size() < maxLen) line.push_back(static_cast<char>(b));
  }
  return line;
}

void LineFileWriteLine(LineFile& f, std::string_view line) {
  f.Buffer.insert(f.Buffer.end(), line.begin(), line.end());
  f.Buffer.push_back('\r');
  f.Buffer.push_back('\n');
  if (f.Buffer.size() >= kChunk) FlushWrites(f);
}
