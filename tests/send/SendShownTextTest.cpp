// Board text on standard error and in the dry-run list: what a board file names (a MAIL
// directory, user names) can hold terminal commands, and none of them reaches the terminal.
#include <gtest/gtest.h>

#include "tests/send/SendFixture.h"

namespace {

// True when the text holds no control byte but line ends (and, where allowed, tabs).
bool OnlyLineEnds(const std::string& text, bool tabs) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n' && !(tabs && c == '\t')) || b == 0x7F) return false;
  }
  return true;
}

// A MAIL directory holding a window-title and a colour sequence, user names with a line
// end, a tab and a colour: each shown as \xNN; each user stays one line of three fields.
TEST_F(SendTest, BoardTextIsShownWithItsControlBytesAsHex) {
  const std::string title = "\x1b]0;owned\x07", red = "\x1b[31m";
  board::BoardSpec plan;
  plan.writeAreaIndex = true;
  for (const auto& [name, level] : {std::pair<std::string, int16_t>{"Sysop", 255}, {"Ann\nEve", 20}, {"Tab\tName" + red, 30}}) {
    board::UserSpec u;
    u.name = name;
    u.accessLevel = level;
    plan.users.push_back(u);
  }
  plan.areas = board::DefaultAreas();
  plan.areas[0].plan.directory = dir / ("mail" + title + red);
  plan.areas[0].plan.messagePath = plan.areas[0].plan.directory + "/";
  board::BoardResult b = board::BuildBoard(dir / "b", plan);
  const std::string shownDir = dir / "mail\\x1B]0;owned\\x07\\x1B[31m/";
  const std::string outside = "letterdrop-send: warning: the MAIL area's directory '" + shownDir +
                              "' lies outside the board directory '" + b.dir +
                              "' (a copied board still names the original's directories)";

  SendResult all = Send({"-b", b.dir, "--dry-run"});
  EXPECT_EQ(all.code, ExitDone) << all.err;
  EXPECT_EQ(all.out, "1\tSysop\t255\n2\tAnn\\x0AEve\t20\n3\tTab\\x09Name\\x1B[31m\t30\n");
  EXPECT_EQ(all.ErrLines(),
            (std::vector<std::string>{outside, "letterdrop-send: 3 users match; MAIL area: " + shownDir}));

  SendResult named = Send({"-b", b.dir, "--dry-run", "--to", "Nobody" + red, "--to", "Ann\nEve"});
  EXPECT_EQ(named.code, ExitUnknownName);
  EXPECT_EQ(named.out, "2\tAnn\\x0AEve\t20\n");
  EXPECT_EQ(named.ErrLines(), (std::vector<std::string>{outside, "letterdrop-send: no user is named 'Nobody\\x1B[31m'",
                                                        "letterdrop-send: 1 user matches; MAIL area: " + shownDir}));

  WriteFile(dir / "run/letter.txt", "Hello\n");
  SendResult sent = Send({"-b", b.dir, "-l", "letter.txt", "-f", "Sysop" + title, "-s", "Hi", "--to", "Sysop"});
  EXPECT_EQ(sent.code, ExitDone) << sent.err;
  EXPECT_EQ(sent.ErrLines(), (std::vector<std::string>{outside, "letterdrop-send: 3 users scanned, 1 notified; MAIL "
                                                                "area: " + shownDir}));
  for (const SendResult* r : {&all, &named, &sent}) {
    EXPECT_TRUE(OnlyLineEnds(r->out, true)) << r->out;
    EXPECT_TRUE(OnlyLineEnds(r->err, false)) << r->err;
  }
}

}  // namespace
