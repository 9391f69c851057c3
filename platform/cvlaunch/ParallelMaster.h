// runParallelMaster: the launcher as a parallel step's master task. For
// every node of the host file at once (a thread each) it asks the node's
// starter to run "'<self>' --node <ids> -- '<word>'..." and relays what the
// node part sends back: task lines to `out`, the node's messages to `err`
// as "cvlaunch: <message>", each line written whole under one lock so lines
// of different nodes never mix (a line longer than LineBuffer's limit is
// written piece by piece as it comes, and the other nodes' lines wait for
// its end, until LineBuffer::kHoldMs after its first piece at most: then
// the open line ends where it stands and its rest comes as a line of its
// own, which holds no one). A refused start prints
// "cvlaunch: <host>: start refused (<code>)" and the other nodes go on.
//
// Answers 1 when a node's start was refused or its node part ended without
// its status, else the worst status the nodes sent (0 normally). `start`
// answers as cv_start_parallel_tasks (a descriptor it hands over, or a
// negative code) and is called on the nodes' threads at once.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "HostFile.h"

struct MasterRun {
  std::vector<NodeTasks> nodes;
  std::vector<std::string> command;
  std::string self;  // this program's path, as the nodes run it
  std::function<int(const std::string& host, const std::string& command)> start;
  FILE* out = stdout;
  FILE* err = stderr;
};

int runParallelMaster(const MasterRun& run);

// The command line that a node's starter runs for its tasks.
std::string nodeCommandLine(const std::string& self, const std::vector<int>& task_ids,
                            const std::vector<std::string>& command);
