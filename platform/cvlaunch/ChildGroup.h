// ChildGroup: programs started at once, each with standard input on
// /dev/null and standard output and error on one pipe of its own, whose
// lines are handed out whole (LineBuffer) as they come, until every child
// has exited and its pipe is drained (a descendant left behind that still
// holds a pipe open is not waited for). A line longer than LineBuffer's
// limit comes in pieces, and while one child's line is out in pieces only
// that child is read, so the pieces of a line are handed out back to back;
// for LineBuffer::kHoldMs from its first piece at most: once that has
// passed, output of another child cuts the line (LineBuffer::cut: its last
// piece is handed out with ends_line true, the other's lines follow, and
// the rest of the cut line comes as a line of its own, which holds no one
// and is cut in the same way), so that a child that stops in the middle of
// a long line, or never ends it, holds back no other for long.
//
// start() forks and execs one child (everything the child needs is made
// before the fork, so a program with threads may use it); a child whose
// exec fails writes "cvlaunch: cannot run <word>: <reason>" on its pipe and
// exits 127. run() relays the lines to sink(child index, text, ends_line) and reaps
// the children; once stopping() answers true it sends each child still
// running SIGTERM, once, and goes on until they have ended. Statuses are
// exit codes, or 128 + signal. The group waits for its own children only.
// One thread uses a group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LineBuffer.h"

class ChildGroup {
 public:
  struct Ended {
    int status = 0;
    bool after_stop = false;  // ended after stopping() turned true
  };

  ChildGroup();
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // The child's pid, or 0 with errno set (it then counts as ended with 1).
  pid_t start(const std::string& program, const std::vector<std::string>& argv,
              const std::vector<std::string>& env);
  size_t size() const { return children_.size(); }

  std::vector<Ended> run(const std::function<void(size_t child, const std::string& text, bool ends_line)>& sink,
                         const std::function<bool()>& stopping = nullptr);

 private:
  struct Child {
    pid_t pid = 0;
    int out = -1;  // read end of its pipe, -1 once drained
    bool reaped = false;
    bool signalled = false;
    Ended ended;
    LineBuffer lines;
    bool in_pieces = false;  // a piece of its line has been handed out
    bool was_cut = false;    // its line was cut and has not ended yet
    std::chrono::steady_clock::time_point hold_until;  // while in_pieces
  };
  void reap(bool block, bool stopped, const std::function<bool()>& stopping);

  std::vector<Child> children_;
  int devnull_ = -1;
};

// The environment of this process as a list, without the entry of `name`.
std::vector<std::string> environmentWithout(const char* name);

// The program a command word names: the word itself when it holds a "/",
// else the first executable file of that name in the directories of path
// (an empty entry being the current directory); the word itself when none
// is found (the exec then fails as it should).
std::string findProgram(const std::string& word, const char* path);
