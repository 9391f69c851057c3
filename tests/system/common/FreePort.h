// free_port: a loopback port for a daemon a system test starts.
//
// Ports come from below the kernel's range of ephemeral ports (read from
// /proc/sys/net/ipv4/ip_local_port_range), which the tests' own listeners on
// port 0 and every outgoing connection draw from, so no connection can take
// a port before its daemon binds it. A port is picked at random, checked
// free, and reserved for the life of the test process: a lock file in a
// directory that every test process on the machine shares holds it, so two
// tests running side by side (of this build or of another) never hand one
// port to two programs between the check and the daemon's bind. A port that
// a program outside the tests takes meanwhile is still possible; fixtures
// that start daemons retry with new ports when a daemon cannot listen.
//
// Answers -1 when no port could be had. Thread-safe.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <utility>

// The first port of the kernel's ephemeral range (32768 when the file
// cannot be read).
inline int ephemeral_port_floor() {
  int low = 32768, high = 60999;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    fclose(f);
  }
  return low;
}

// The range free_port draws from: [first, last]. Below the well-known and
// registered ports that daemons on the machine may use by default.
inline std::pair<int, int> test_port_range() {
  int floor = ephemeral_port_floor();
  int first = floor > 12000 ? 10000 : 1024;
  return {first, floor - 1};
}

namespace free_port_detail {

inline bool bindable(int port, int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Takes the machine-wide reservation of port; the descriptor stays open
// (and so the lock held) until the process ends.
inline bool reserve(int port) {
  const char* dir = "/tmp/corva-test-ports";
  mode_t old = umask(0);
  mkdir(dir, 01777);
  umask(old);
  std::string path = std::string(dir) + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

}  // namespace free_port_detail

inline int free_port() {
  static std::mutex lock;
  static std::mt19937 rng(std::random_device{}());
  std::lock_guard<std::mutex> g(lock);
  auto [first, last] = test_port_range();
  if (last - first < 100) return -1;
  std::uniform_int_distribution<int> pick(first, last);
  for (int attempt = 0; attempt < 500; ++attempt) {
    int port = pick(rng);
    // Daemons listen on a port for streams and datagrams alike.
    if (!free_port_detail::bindable(port, SOCK_STREAM) || !free_port_detail::bindable(port, SOCK_DGRAM)) continue;
    if (free_port_detail::reserve(port)) return port;
  }
  return -1;
}
