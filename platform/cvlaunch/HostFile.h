// HostFile: the step's host file (its path is in CORVA_HOSTFILE), one host
// name per task, the task id being the line's index from 0. nodes() groups
// the tasks by host, hosts in the order they first appear, each host's task
// ids ascending.
//
// parse answers false with a one-line reason for an empty file or an empty
// or blank line (a task without a host), leaving the file empty; surrounding
// blanks of a name are dropped. read answers false also when the file cannot
// be read. Not shared between threads while it is filled.
#pragma once

#include <string>
#include <vector>

struct NodeTasks {
  std::string host;
  std::vector<int> task_ids;
};

class HostFile {
 public:
  bool parse(const std::string& text, std::string& why);
  bool read(const std::string& path, std::string& why);

  // One host per task, by task id.
  const std::vector<std::string>& hosts() const { return hosts_; }
  std::vector<NodeTasks> nodes() const;

 private:
  std::vector<std::string> hosts_;
};
