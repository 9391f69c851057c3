// run_and_wait(argv) starts argv[0] with argv (execv, no shell) and waits
// for its end: -1 when it could not be started at all (fork or exec
// failed, or argv is empty), else its exit status (128 + the signal when
// one ended it).
//
// The child gets the descriptors 0 to 2 of the caller and no other (every
// one above 2 is closed), no blocked signal, and SIGPIPE and SIGCHLD at
// their default even when the caller runs with them ignored. That it could
// not be started is told apart from its own exit status through a
// close-on-exec pipe. The wait is for the child's end: the programs run
// this way (a master that detaches, a configurator, the remote shell) end
// by themselves.
//
// For short-lived single-threaded commands: the caller's buffered output is
// flushed before the fork; no lock is taken.
#pragma once

#include <string>
#include <vector>

int run_and_wait(const std::vector<std::string>& argv);
