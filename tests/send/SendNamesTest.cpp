// The names a run is restricted to: each once, folded as the board compares names.
#include "app/send/SendNames.h"

#include <gtest/gtest.h>

#include "common/Text.h"

namespace {

TEST(SendNames, EachNameOnceInTheOrderFirstGiven) {
  SendNames names;
  EXPECT_TRUE(names.Add("Ann Smith"));
  EXPECT_TRUE(names.Add("Bob"));
  EXPECT_FALSE(names.Add("ANN SMITH"));
  EXPECT_FALSE(names.Add("bob"));
  ASSERT_EQ(names.Size(), 2u);
  EXPECT_EQ(names.All()[0].Name, "Ann Smith");
  EXPECT_EQ(names.All()[1].Name, "Bob");
  names.Clear();
  EXPECT_TRUE(names.Empty());
  EXPECT_EQ(names.Find("Bob"), nullptr);
}

// A user's name finds its entry exactly when the board's comparison calls the two equal.
TEST(SendNames, FindsAUserAsTheBoardComparesNames) {
  struct Case {
    std::string given, user;
  };
  const Case cases[] = {
      {"sysop", "SYSOP"},
      {"Ann Smith", "aNN sMITH"},
      {"Ann Smith", "Ann  Smith"},  // blanks count
      {"Ann", "Ann Smith"},
      {"J\x81rgen", "J\x9Argen"},  // code page 437's letters beyond ASCII are not folded
      {"@[`{", "@[`{"},
      {"x1", "X1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given + " / " + c.user);
    SendNames names;
    names.Add(c.given);
    const SendName* found = names.Find(c.user);
    EXPECT_EQ(found != nullptr, CompareNoCase(c.given, c.user) == CompareEqual);
    if (found) {
      EXPECT_EQ(found->Name, c.given);
    }
  }
  // A name too long to be stored never stands for a shorter one.
  SendNames names;
  names.Add("A" + std::string(256, 'b'));
  EXPECT_EQ(names.Find("A"), nullptr);
  EXPECT_TRUE(names.Add("A"));
}

}  // namespace
