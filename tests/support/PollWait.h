// Waiting until another process or thread is blocked in poll (read from
// /proc/ID/syscall), so that a test sends its stop while the program waits on a pipe
// rather than before the wait begins.
#pragma once

#include <sys/types.h>

// True once the task (a process id, or a thread id of this process) is in poll or ppoll,
// tried for up to about ten seconds; false when that cannot be seen (no /proc, another
// architecture's numbers), and the caller then goes on without knowing.
bool WaitUntilInPoll(pid_t task);
