// Ending a process a test started together with everything it started in
// turn: a daemon with its starters, a starter with its job's processes.
// Those run in sessions and process groups of their own, so killing the
// test's child, or its process group, would leave them running.
//
// kill_tree(root) stops root and then, walk by walk, every process below
// it (a stopped process can neither fork nor reap, so the tree holds still
// and none of its pids can be reused while it is walked), kills them all,
// reaps root when it is the caller's child, and waits at most timeout_ms
// until every one of them has ended. A process that has already left the
// tree (handed to another parent) is not found; nothing outside the tree
// is touched.
// descendants(root) answers the processes below root, by the parent pid
// in /proc/<pid>/stat.
// kill_user_processes(uid) kills every process whose real uid is uid: for
// a test account of the calling test alone, whose job processes may have
// left every tree the test knows (their starter ended first). A pid or
// process group number the test noted earlier is no way to find them: once
// the process has ended, the number may be another test's. Never root's.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace process_tree {

// One process as /proc shows it; ok is false when it is gone.
struct ProcStat {
  bool ok = false;
  char state = '?';
  pid_t ppid = 0;
  unsigned long long start = 0;  // start time: tells a reused pid apart
};

inline ProcStat proc_stat(pid_t pid) {
  ProcStat st;
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return st;
  // After the name: the state (field 3), the parent (4), ... the start
  // time (22).
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; f.size() < 20 && fields >> w;) f.push_back(w);
  if (f.size() < 20) return st;
  st.ok = true;
  st.state = f[0][0];
  st.ppid = static_cast<pid_t>(atol(f[1].c_str()));
  st.start = strtoull(f[19].c_str(), nullptr, 10);
  return st;
}

// Gone, a zombie, or its pid taken by another process since.
inline bool ended(pid_t pid, unsigned long long start) {
  ProcStat st = proc_stat(pid);
  return !st.ok || st.state == 'Z' || st.state == 'X' || st.start != start;
}

}  // namespace process_tree

inline std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long pid = strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      process_tree::ProcStat st = process_tree::proc_stat(static_cast<pid_t>(pid));
      if (st.ok) children.emplace(st.ppid, static_cast<pid_t>(pid));
    }
    closedir(d);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    auto range = children.equal_range(p);
    for (auto it = range.first; it != range.second; ++it) {
      out.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return out;
}

inline void kill_tree(pid_t root, int timeout_ms = 20000) {
  if (root <= 0) return;
  using process_tree::proc_stat;
  std::map<pid_t, unsigned long long> tree;  // pid -> its start time
  // SIGSTOP takes effect when the process next runs: each one is waited
  // for until it has stopped before its children are looked for.
  auto stop = [&](pid_t p) {
    kill(p, SIGSTOP);
    eventually(
        [&] {
          process_tree::ProcStat st = proc_stat(p);
          return !st.ok || st.state == 'T' || st.state == 'Z' || st.state == 'X';
        },
        2000);
  };
  process_tree::ProcStat rs = proc_stat(root);
  stop(root);
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t p : descendants(root)) {
      if (tree.count(p)) continue;
      tree[p] = proc_stat(p).start;
      stop(p);
      grew = true;
    }
  }
  // The children first: while their parents are stopped nobody reaps them,
  // so every pid still names the process found.
  for (auto& [p, start] : tree) kill(p, SIGKILL);
  kill(root, SIGKILL);
  tree[root] = rs.start;
  bool root_reaped = false;
  eventually(
      [&] {
        bool all = true;
        for (auto& [p, start] : tree) {
          // Ours to reap: the root, or an orphan when the caller is a
          // subreaper.
          if (waitpid(p, nullptr, WNOHANG) == root) root_reaped = true;
          all = all && process_tree::ended(p, start);
        }
        return all;
      },
      timeout_ms);
  // The root, when it is the caller's child, is a zombie until it is
  // reaped, and one with a thread still ending (a sanitizer's) shows as a
  // zombie before it can be reaped: it was killed, so the wait is short.
  // Not the caller's child: the wait answers at once.
  if (!root_reaped) waitpid(root, nullptr, 0);
}

inline void kill_user_processes(uid_t uid) {
  if (uid == 0) return;
  DIR* d = opendir("/proc");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string status = read_file("/proc/" + std::string(e->d_name) + "/status");
    size_t at = status.find("\nUid:");
    if (at != std::string::npos && static_cast<uid_t>(strtoul(status.c_str() + at + 5, nullptr, 10)) == uid)
      kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(d);
}
