/*
 * Runs the built program in a tmux pane for the end-to-end tests and reads back what it shows and
 * writes. SetUp names the directories, MakeBoard fills the board, and ReachCriteriaScreen starts
 * the program on it, so the tests call them in that order. The screen helpers wait on two polling
 * loops, one over the parsed coloured pane and one over the cursor, both bounded by Tmux::kWait.
 * The process helpers read Linux's /proc and report a process that has gone with an empty, zero or
 * negative result.
 */
#include "tests/e2e/LetterdropSession.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The fields of /proc/PID/stat after the command's name (which may hold blanks).
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  // Searched from the end, because the name in brackets may itself hold a bracket: "12 (a) b) S 7"
  // gives the fields S and 7. A process that has already gone leaves text empty and ends here too.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;  // fields[0] is the state (field 3 of the file)
}

std::string CommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

const std::string& LetterdropSession::Binary() {
  static const std::string path = std::string(LETTERDROP_BINARY_DIR) + "/letterdrop";
  return path;
}

void LetterdropSession::SetUp() {
  TMUX_REQUIRED();
  ASSERT_TRUE(std::filesystem::exists(Binary())) << Binary();
  // The board directory is only named here; MakeBoard hands it to BuildBoard.
  boardDir = dir / "board";
  workDir = dir / "work";
  std::filesystem::create_directories(workDir);
}

board::BoardSpec LetterdropSession::Plan() {
  board::BoardSpec plan;
  plan.writeAreaIndex = true;
  board::ConfigSpec& c = plan.config;
  c.colorNormal = e2ecolour::Normal;
  c.colorInputFore = e2ecolour::InputFore;
  c.colorInputBack = e2ecolour::InputBack;
  c.colorTitle = e2ecolour::Title;
  c.colorPrompt = e2ecolour::Prompt;
  c.colorError = e2ecolour::Error;
  c.colorHighlight = e2ecolour::Highlight;
  c.colorChoiceRest = e2ecolour::ChoiceRest;
  return plan;
}

void LetterdropSession::MakeBoard(const board::BoardSpec& plan) { board = board::BuildBoard(boardDir, plan); }

void LetterdropSession::WriteWorkFile(const std::string& name, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the program is told its name.
  std::ofstream(workDir + "/" + name, std::ios::binary) << bytes;
}

std::string LetterdropSession::ReadWorkFile(const std::string& name) {
  std::ifstream in(workDir + "/" + name, std::ios::binary);
  // A file that is not there reads as an empty string, just like an empty one.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void LetterdropSession::ReachCriteriaScreen() {
  ASSERT_TRUE(tmux.Start(Binary(), workDir, {{"SLBBS", boardDir}}));
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    return p.Row(24).ends_with("Press F10 to exit to DOS") && p.At(36, 5).bg == e2ecolour::InputBack;
  })) << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("37 5")) << Cursor();
}

void LetterdropSession::WaitForLetterFileScreen() {
  // Row drops trailing blanks, so a coloured but empty field reads as empty. Column 79 is the
  // field's last cell, so its colour shows that the whole field is drawn.
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    return p.Row(4).starts_with("Enter the name and/or path") && p.Row(5).empty() &&
           p.At(79, 5).bg == e2ecolour::InputBack;
  })) << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("2 5")) << Cursor();
}

void LetterdropSession::WaitForConfirm() {
  // Yes is highlighted in columns 16 to 20. With No selected the highlight covers 21 to 24
  // instead, and this test stays false.
  ASSERT_TRUE(WaitForPane([](const PaneCells& p) {
    return p.Row(24).starts_with("Use this file?") && p.At(20, 24).bg == e2ecolour::InputBack;
  })) << tmux.Capture();
  ASSERT_TRUE(WaitForCursor("21 24")) << Cursor();
}

void LetterdropSession::ReachPreview(const std::string& letterFile) {
  tmux.SendKeys({"Escape"});
  // A fatal assertion returns only from the helper it stands in. Without this wrapper the name
  // would be typed into whatever screen is up.
  ASSERT_NO_FATAL_FAILURE(WaitForLetterFileScreen());
  tmux.SendText(letterFile);
  tmux.SendKeys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(WaitForConfirm());
}

bool LetterdropSession::WaitForPane(const std::function<bool(const PaneCells&)>& ready) {
  auto until = std::chrono::steady_clock::now() + Tmux::kWait;
  do {
    if (ready(Pane())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string LetterdropSession::Cursor() {
  std::istringstream in(tmux.Format("#{cursor_x} #{cursor_y}"));
  // tmux counts from 0, so its "1 4" becomes "2 5". An empty answer leaves both at -1 and gives "0
  // 0", which matches no place on the screen.
  int x = -1, y = -1;
  in >> x >> y;
  return std::to_string(x + 1) + " " + std::to_string(y + 1);
}

bool LetterdropSession::WaitForCursor(const std::string& colRow) {
  auto until = std::chrono::steady_clock::now() + Tmux::kWait;
  do {
    if (Cursor() == colRow) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::optional<int> LetterdropSession::WaitForEnd() {
  std::optional<int> code = tmux.WaitForExit();
  if (!code) return code;
  // tmux calls a pane dead only once it has read everything the pane's programs wrote.
  auto until = std::chrono::steady_clock::now() + Tmux::kWait;
  while (tmux.Format("#{pane_dead}") != "1") {
    // The exit code is dropped when the pane's output never completes, so a comparison with 0
    // fails rather than letting a test read half a screen.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return code;
}

pid_t LetterdropSession::ProgramPid() {
  // The pane runs a shell that runs the program: look for the shell's child.
  const pid_t shell = std::atoi(tmux.Format("#{pane_pid}").c_str());
  if (shell <= 0) return 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    // Entries that are not processes, such as "meminfo", turn into 0 and are skipped.
    if (pid <= 0) continue;
    std::vector<std::string> f = StatFields(pid);
    // f[1] is the parent's pid, field 4 of the file. The size check covers a process that ends
    // between the directory listing and this read.
    if (f.size() > 1 && std::atoi(f[1].c_str()) == shell && CommandName(pid) == "letterdrop") {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

double ProcessCpuSeconds(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  // utime and stime are fields 14 and 15 of the file, in clock ticks.
  if (f.size() < 13) return -1;
  // The list starts at field 3, so field 14 is f[11]. At 100 ticks a second, 150 and 50 ticks make
  // 2 seconds.
  double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long VoluntarySwitches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // The match is made at the start of the line, as "nonvoluntary_ctxt_switches:" holds the same
  // words further in.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) return std::atol(line.c_str() + line.find(':') + 1);
  return -1;
}
