// The built ld-checkarea run as a sysop runs it: its exit code and what it printed, both
// streams together.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandRun {
  int code = -1;
  std::string out;
};

inline CommandRun Command(const std::string& args) {
  CommandRun run;
  std::string cmd = std::string(LETTERDROP_BINARY_DIR) + "/tools/ld-checkarea " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
  int status = pclose(p);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
