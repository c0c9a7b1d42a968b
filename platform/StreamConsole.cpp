#include "platform/StreamConsole.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/Exit.h"
#include "platform/ShownText.h"
#include "platform/Signals.h"

namespace platform {

void StreamConsole::Fill(int waitMs) {
  if (ended_) return;
  struct pollfd p {
    in_, POLLIN, 0
  };
  int ready = ::poll(&p, 1, waitMs);
  if (ready < 0) {
    if (errno != EINTR) ended_ = true;
    return;
  }
  if (ready == 0) return;
  if (p.revents & POLLNVAL) {  // no standard input at all
    ended_ = true;
    return;
  }
  uint8_t buf[4096];
  ssize_t n = ::read(in_, buf, sizeof buf);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) ended_ = true;
    return;
  }
  if (n == 0) {
    ended_ = true;
    return;
  }
  keys_.insert(keys_.end(), buf, buf + n);
}

bool StreamConsole::KeyWaiting() {
  if (keys_.empty()) Fill(0);
  return !keys_.empty();
}

uint8_t StreamConsole::ReadByte() {
  if (keys_.empty()) Fill(-1);
  if (keys_.empty()) return 0;
  uint8_t b = keys_.front();
  keys_.pop_front();
  return b;
}

void StreamConsole::Idle() {
  if (StopRequested()) EndProgram(0);  // as on the terminal: a key wait is a safe place
  if (!keys_.empty()) return;
  if (ended_) EndProgram(0);  // no key will ever come
  // Input, the end of it, or a stop request (its signal cuts the wait short) ends the
  // wait; the limit only bounds how late a request that came just before it is seen.
  Fill(1000);
}

void StreamConsole::Finish(const Screen& screen) {
  if (finished_) return;
  finished_ = true;
  // The screen's code page 437 as UTF-8: a letter's or a board file's control bytes that
  // stand in its cells are shown as \xNN, never handed to whatever shows the stream.
  const std::string cells = screen.Text();
  std::string text;
  for (std::string_view rest = cells; !rest.empty();) {
    const size_t end = rest.find('\n');
    text += ShownBoardText(rest.substr(0, end));
    text += '\n';
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(out_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // nobody reads it any more: nothing to be done
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
