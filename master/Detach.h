// Detach puts the master in the background. The command's own process
// forks and waits until the detached master has passed its start-up
// checks; it then exits 0, so that a shell or a service manager sees the
// start succeed. When the master ends before that (a refused start, -V,
// -E, or -n, which never releases the command), the command exits with the
// master's own code.
//
// The two ends talk through a pipe, not a signal: a command ended by
// SIGKILL shows "Killed" (status 137) to whoever started it, and a parent
// found through getppid() may be some other process (a subreaper, init)
// once the real one has gone.
//
// Not thread-safe: both calls belong to the start-up thread.
#pragma once

namespace detach {

// Forks. In the detached child answers true. In the command's process
// answers false with *command_rc the code the command exits with, once
// the child released it or ended; also false (code 1, after the catalogue
// message naming program) when the process cannot be split.
bool intoBackground(const char* program, int* command_rc);

// Tells the waiting command that the start went through, so that it exits
// 0. Does nothing in a master that was not detached or already released.
void releaseCommand();

}  // namespace detach
