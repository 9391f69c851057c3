// runMpichStart: the launcher as an MPICH step's master task. Every task of
// the step (one host per task, the task id being its index) is started at
// once through the task spawner, as a remote shell:
//   <spawner> <host> CVLAUNCH_TASK_ID=<id> '<word>'...
// (the spawner joins its words into the command that the host's starter
// gives /bin/sh -c, so the words are quoted and the variable is set for the
// command). With stdio the spawner is "<spawner>.stdio", which brings the
// task's output back. The spawners run in a ChildGroup; their lines go to
// `out` whole, as they come.
//
// Answers the worst status of the spawners (1 when one could not be
// started). When stopping() turns true (the step's starter ends its
// manager with SIGTERM once every task has ended) the spawners still
// running get SIGTERM, and the answer is 0 unless a spawner had already
// failed before. One thread.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct MpichRun {
  std::vector<std::string> hosts;
  std::string spawner;
  bool stdio = false;
  std::vector<std::string> command;
  FILE* out = stdout;
  FILE* err = stderr;
  std::function<bool()> stopping;
};

int runMpichStart(const MpichRun& run);

// The spawner's argument vector for one task.
std::vector<std::string> spawnerArgs(const std::string& spawner, const std::string& host, int task_id,
                                     const std::vector<std::string>& command);
