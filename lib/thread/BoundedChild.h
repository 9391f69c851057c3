// BoundedChild starts one child program and, with run(), waits for it for a
// bounded time. It is for the short programs a daemon runs on its own
// thread (a mail program, a frequency program, modprobe), not for jobs.
//
// The child: argv[0] is the program (a path, or looked up in PATH with
// search_path), started with posix_spawn and never through a shell, with the
// given environment (the caller's when none is given). SIGPIPE and SIGCHLD
// are at their defaults and no signal is blocked, whatever the calling
// thread and the daemon have set; descriptor 0 is /dev/null, or a copy of
// stdin_fd; 1 and 2 are the caller's unless captured; no other descriptor
// reaches it.
//
// run(): with a capture, standard output (and standard error with
// kStdoutAndStderr) is a pipe read to its end; the first output_cap bytes
// are kept in Result::output, the rest is read and dropped so that the child
// never blocks on a full pipe (Result::truncated tells). Then the child is
// waited for; one still running when time_limit (counted from its start) has
// passed is killed with SIGKILL and reaped. Result::outcome tells apart:
//   kEnded        it ended by itself: Result::status is its wait status
//                 (exited with a status, or ended by a signal);
//   kKilled       it was still running at the deadline and was killed;
//   kSpawnFailed  it could not be started (an empty argv, the pipe, or
//                 posix_spawn: Result::error is the errno, ENOENT for a
//                 missing program);
//   kWaitFailed   its end could not be collected (Result::error is waitpid's
//                 errno, ECHILD when something else reaped it).
// A child whose output stays open after it ended (a grandchild holds it)
// counts as kEnded with complete == false once the deadline passes.
//
// start(): the same start, without capture or wait (capture and time_limit
// are not used); the pid, or -1 with *error set (EINVAL for an empty argv).
// The caller owns the child and reaps it (waitpid on that pid).
//
// Only the started pid is waited for, never -1: other children of the
// process stay their owners'. Any thread; the calling thread blocks in
// run() for at most about time_limit. Nothing is logged: callers word their
// own messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class BoundedChild {
 public:
  enum class Capture { kNone, kStdout, kStdoutAndStderr };
  enum class Outcome { kEnded, kKilled, kSpawnFailed, kWaitFailed };

  struct Options {
    std::vector<std::string> argv;                // REQUIRES: not empty
    std::optional<std::vector<std::string>> env;  // "NAME=value" entries
    bool search_path = false;
    int stdin_fd = -1;  // -1: /dev/null
    Capture capture = Capture::kNone;
    size_t output_cap = 64 * 1024;
    std::chrono::milliseconds time_limit{60000};
  };

  struct Result {
    Outcome outcome = Outcome::kSpawnFailed;
    int status = 0;  // wait status, for kEnded
    int error = 0;   // errno, for kSpawnFailed and kWaitFailed
    pid_t pid = -1;
    std::string output;
    bool truncated = false;  // output beyond output_cap was dropped
    bool complete = true;    // the output was read to its end
  };

  static Result run(const Options& options);
  static pid_t start(const Options& options, int* error);
};
