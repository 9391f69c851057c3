// SshdCommand is the start of a parallel step's private ssh daemon on one
// node: the program, the port it listens on and the pid file it writes,
// "/var/run/sshd.Corva.<step id>.pid". The daemon runs as root, so it is
// started from an argument vector executed directly, never through a shell,
// and with a fixed minimal environment (PATH alone; the start adds root's
// USER, HOME and SHELL): nothing of the job's environment reaches it.
//
// The step id names the pid file and travels inside one option of the
// daemon, which reads it like a line of its configuration file (blanks,
// quotes and '#' mean something there). So only ids made of letters,
// digits, '.', '-' and '_' that keep the path in its directory are taken;
// for any other id valid() is false and argv() is null.
//
// Ownership: argv() and envp() point into the object and stay valid while
// it lives, unchanged.
// Thread safety: none (a value, made and used by one caller).
#pragma once

#include <string>
#include <vector>

#include "util/String.h"

class SshdCommand {
 public:
  // The system's ssh daemon.
  static constexpr const char* kProgram = "/usr/sbin/sshd";
  // The environment the daemon gets.
  static constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

  SshdCommand(const string& program, int port, const string& step_id);
  SshdCommand(const SshdCommand&) = delete;
  SshdCommand& operator=(const SshdCommand&) = delete;

  // The pid file of the step's daemon; "" when the id is not taken.
  static string pidFile(const string& step_id);

  bool valid() const { return !pid_file_.empty(); }
  const string& pidFile() const { return pid_file_; }
  // "<program> -p <port> -o PidFile=<pid file> -D", the text that is
  // logged and kept as the task's command.
  const string& text() const { return text_; }
  // {program, "-p", port, "-o", "PidFile=<pid file>", "-D", null}; null
  // when the id is not taken.
  char** argv();
  // {kPath, null}.
  char** envp();

 private:
  string pid_file_;
  string text_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::string path_ = kPath;
  std::vector<char*> envp_;
};
