// The program inside the test process, on a live board: its modules started as letterdrop
// starts them, on a file system that counts (and can fail) operations, a virtual clock and
// the in-memory screen, in a working directory of the board's.
#pragma once

#include <memory>
#include <string>

#include "msgbase/AreaFiles.h"
#include "msgbase/MessageText.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/FaultFileSystem.h"
#include "tests/reliability/LiveBoard.h"
#include "tests/support/CurrentDir.h"

class InProcessProgram {
 public:
  InProcessProgram(const LiveBoard& board, const std::string& runDir);
  ~InProcessProgram();
  InProcessProgram(const InProcessProgram&) = delete;
  InProcessProgram& operator=(const InProcessProgram&) = delete;

  // The modules started and the board loaded, then MAIL opened: what the driver does before
  // its mailing run.
  void OpenMail();
  // The whole program with these keys (see MailingKeys); its exit code.
  int RunDriver(const std::string& keys);

  // A letter as the mailing run holds it; its header as the run prepares it.
  static std::unique_ptr<MessageText> Letter(const std::vector<std::string>& lines);
  static MessageHeader Header(const std::string& to, const std::string& subject);

  std::string Screen() const;

  platform::FaultFileSystem fs;
  platform::VirtualClock clock;
  platform::MemoryConsole* keys = nullptr;

 private:
  CurrentDir here_;
};
