/*
 * Reads one host name per line into a list indexed by task id, keeping either the whole file or
 * nothing, and groups the task ids by host on request.
 */
#include "HostFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

bool HostFile::parse(const std::string& text, std::string& why) {
  hosts_.clear();
  std::vector<std::string> hosts;
  size_t pos = 0;
  int line = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(pos, end - pos);
    pos = end + 1;
    ++line;
    size_t b = name.find_first_not_of(" \t\r");
    size_t e = name.find_last_not_of(" \t\r");
    if (b == std::string::npos) {
      why = "line " + std::to_string(line) + " names no host";
      return false;
    }
    hosts.push_back(name.substr(b, e - b + 1));
  }
  if (hosts.empty()) {
    why = "it names no host";
    return false;
  }
  hosts_ = std::move(hosts);
  return true;
}

bool HostFile::read(const std::string& path, std::string& why) {
  hosts_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!parse(text.str(), why)) {
    why = path + ": " + why;
    return false;
  }
  return true;
}

std::vector<NodeTasks> HostFile::nodes() const {
  // Hosts a, b, a give a with tasks 0 and 2, then b with task 1. The node pointer is looked up
  // anew for each task because push_back may move the elements.
  std::vector<NodeTasks> out;
  for (size_t id = 0; id < hosts_.size(); ++id) {
    NodeTasks* node = nullptr;
    for (NodeTasks& n : out)
      if (n.host == hosts_[id]) node = &n;
    if (!node) {
      out.push_back(NodeTasks{hosts_[id], {}});
      node = &out.back();
    }
    node->task_ids.push_back(static_cast<int>(id));
  }
  return out;
}
