// FreezerGroup names the files and state words of a freezer control group,
// for the execution daemon (which makes a job's group, freezes, thaws and
// empties it) and the starter (which writes the job's processes into it).
// Two kernel interfaces carry the same layout of groups:
//  - the cgroup v1 freezer: "tasks" (one pid a line) and "freezer.state",
//    which takes and shows "FROZEN" or "THAWED";
//  - the cgroup v2 core freezer: "cgroup.procs" and "cgroup.freeze", which
//    takes "1" or "0"; the state reached shows as "frozen 1" or "frozen 0"
//    in "cgroup.events" beside it.
// Callers speak in the v1 words "FROZEN" and "THAWED" for both kinds; this
// class turns them into what the kind's files take and show.
//
// Stateless apart from its kind; every function may be called from any
// thread. The file functions touch only the file named (no file is ever
// created) and answer errors as described at each; errno tells why.
#pragma once

#include "util/String.h"

class FreezerGroup {
 public:
  enum Kind { V1 = 1, V2 = 2 };

  explicit FreezerGroup(Kind kind = V1) : kind_(kind) {}

  // The kind of the group directory dir: V1 when it holds "tasks", V2 when
  // it holds "cgroup.procs" or "cgroup.freeze" without "tasks", V1 when it
  // holds neither (a directory that is no group at all).
  static Kind kindOf(const string& dir);
  // The kind a state file path belongs to, by its last name: V2 for
  // "cgroup.freeze", V1 for any other.
  static Kind kindOfStateFile(const string& state_file);

  Kind kind() const { return kind_; }
  const char* tasksName() const { return kind_ == V2 ? "cgroup.procs" : "tasks"; }
  const char* stateName() const { return kind_ == V2 ? "cgroup.freeze" : "freezer.state"; }
  string tasksFile(const string& dir) const { return dir + "/" + tasksName(); }
  string stateFile(const string& dir) const { return dir + "/" + stateName(); }

  // What is written into the state file for the state word (a word that
  // begins with "FROZEN" freezes, any other thaws): the word itself (V1),
  // or "1" or "0" (V2). No newline.
  const char* writeText(const char* word) const;
  // The file the state reached is read back from: the state file itself
  // (V1), or "cgroup.events" beside it (V2).
  string readBackFile(const string& state_file) const;

  // Writes the state word into state_file (opened for writing, never
  // created), followed by a newline: the count written, or -1 when the
  // file cannot be opened (open_failed set) or the write fails.
  int writeState(const string& state_file, const char* word, bool& open_failed) const;
  // Reads back the state reached from readBackFile(state_file) into word
  // ("FROZEN", "THAWED", or for V1 whatever the first line says, without
  // its newline): 0; -1 when the file cannot be opened; -2 when it has no
  // line saying the state.
  int readState(const string& state_file, string& word) const;

  // Appends pid as one line to the tasks file of the group dir (opened
  // for appending, never created): 0, or -1 when it cannot be opened
  // (open_failed set) or the kernel refuses the pid.
  int addTask(const string& dir, int pid, bool& open_failed) const;

 private:
  Kind kind_;
};
