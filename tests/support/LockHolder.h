// Another node as a forked process that holds a shared file's region lock (bytes 0 to
// 11, as every node locks) on "hold" and gives it back on "release"; each answers the
// lock call's code ("0" when done).
//
//   ChildProcess holder = LockHolder(mailDir + "/MAIL.HDR");
//   ASSERT_EQ(holder.Ask("hold"), "0");
#pragma once

#include <string>

#include "tests/support/ChildProcess.h"

ChildProcess LockHolder(const std::string& file);
