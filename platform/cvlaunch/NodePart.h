// runNodePart: the node part of the launcher, as a node's starter runs it
// for the tasks of its node (fd 0 being the connection to the master).
//
// Every task runs the command words (the program looked up on PATH as the
// shell would) in a ChildGroup, with CVLAUNCH_TASK_ID=<task id> added to
// this process's environment. Once all are started, report_pids gets their
// pids in task order (0 for a task that could not be forked). Each task's
// lines are sent as output frames (NodeFrames.h) on `connection` as they
// come; the node's own messages as message frames; when every task has
// ended the last frame is the worst status. A connection the master closed
// is no longer written, the tasks are still waited for.
//
// Answers 0 when every task exited 0 and the pids were reported, else 1.
// Single-threaded; `connection` stays open (the caller's).
#pragma once

#include <functional>
#include <string>
#include <vector>

struct NodeRun {
  int connection = 0;
  std::string node_name;  // names the node in its messages
  std::vector<int> task_ids;
  std::vector<std::string> command;
  std::function<bool(const std::vector<int>& pids, std::string& why)> report_pids;
};

int runNodePart(const NodeRun& run);
