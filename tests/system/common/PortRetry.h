// What the system-test fixtures share to start a daemon again when one of
// its ports was taken. Ports come from free_port, reserved among the tests;
// a program outside the tests may still take one before the daemon binds it.
// The daemon then ends, naming the port ("cannot listen on port N", "cannot
// receive datagrams on port N", or the master's list of ports in use before
// it starts anything), and the fixture moves that port in the daemon's
// configuration and starts it again.
//
// taken_port(text): the first port that text (a daemon's log or output)
//   names as taken, 0 when none.
// move_port(path, from, to): every "KEY = from" line of the configuration
//   file at path says to instead; answers whether one did.
// listening(port): whether something accepts connections on the loopback
//   port.
// listens(root, port): whether root or a process below it holds a TCP
//   socket listening on the port. A program outside the tests that took
//   the port answers connections too, so only this tells that the daemon
//   itself has opened it. Where the process's descriptors cannot be read
//   (another account's, without the right to), it answers listening(port).
// ended(pid): whether the child pid has ended; it is left for its waiter to
//   reap.
// All answer at once; none throws.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "util/testing/FileText.h"
#include "util/testing/ProcessTree.h"

inline int taken_port(const std::string& text) {
  for (const char* said : {"cannot listen on port ", "cannot receive datagrams on port "}) {
    size_t at = text.find(said);
    if (at != std::string::npos) return atoi(text.c_str() + at + strlen(said));
  }
  // The master: "... the ports they require are already in use." and then a
  // line per daemon, "\t<program>, port <n>".
  size_t list = text.find("the ports they require are already in use");
  if (list == std::string::npos) return 0;
  size_t at = text.find(", port ", list);
  return at == std::string::npos ? 0 : atoi(text.c_str() + at + strlen(", port "));
}

inline bool move_port(const std::string& path, int from, int to) {
  std::string cfg = read_file(path);
  const std::string was = " = " + std::to_string(from) + "\n", now = " = " + std::to_string(to) + "\n";
  bool moved = false;
  for (size_t at = cfg.find(was); at != std::string::npos; at = cfg.find(was, at + now.size())) {
    cfg.replace(at, was.size(), now);
    moved = true;
  }
  if (moved) write_file(path, cfg);
  return moved;
}

inline bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

inline bool ended(pid_t pid) {
  if (pid <= 0) return true;
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

inline bool listens(pid_t root, int port) {
  if (root <= 0) return false;
  // The inodes of the sockets listening on the port, from the kernel's
  // tables: "sl local_address rem_address st ... uid timeout inode".
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      char local[64] = {}, remote[64] = {}, state[8] = {}, inode[32] = {};
      if (sscanf(line.c_str(), "%*s %63s %63s %7s %*s %*s %*s %*s %*s %31s", local, remote, state, inode) != 4)
        continue;
      const char* colon = strrchr(local, ':');
      if (colon && strtol(colon + 1, nullptr, 16) == port && strcmp(state, "0A") == 0) inodes.insert(inode);
    }
  }
  if (inodes.empty()) return false;
  std::vector<pid_t> tree = descendants(root);
  tree.push_back(root);
  for (pid_t p : tree) {
    std::string fds = "/proc/" + std::to_string(p) + "/fd";
    DIR* d = opendir(fds.c_str());
    if (!d) {
      if (errno == EACCES) return listening(port);
      continue;
    }
    bool held = false;
    while (dirent* e = readdir(d)) {
      char target[64] = {};
      ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n > 8 && strncmp(target, "socket:[", 8) == 0) {
        std::string inode(target + 8, static_cast<size_t>(n - 9));
        if (inodes.count(inode)) held = true;
      }
    }
    closedir(d);
    if (held) return true;
  }
  return false;
}
