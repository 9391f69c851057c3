// reportTaskPids: tells the node's starter which process runs each of the
// node's tasks (TaskInstancePidsUpdateCmd 122), over the starter's unix
// socket for its step's children, taskPidsPath(comm dir, step id) =
// "<comm dir>/.<step id>_child_sun".
//
// On the connection (XDR records):
//   node part: {preamble}          starter: {protocol version}
//   node part: {122, count, count pids in the node's task order}
//   starter:   {1}
// true once the starter answered 1; false with a one-line reason when the
// socket cannot be reached, the starter refused (it closes without an
// answer, e.g. for a count above the step's task instances) or answered
// otherwise. Every wait is bounded by 30 seconds. Keeps no state; any
// thread.
#pragma once

#include <string>
#include <vector>

std::string taskPidsPath(const std::string& comm_dir, const std::string& step_id);
bool reportTaskPids(const std::string& path, const std::vector<int>& pids, std::string& why);
