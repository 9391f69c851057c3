/*
 * Keeps one host name for the whole process behind a mutex; an empty name means not set, so the
 * next query asks the system.
 */
#include "net/LocalHost.h"

#include <mutex>
#include <unistd.h>

namespace {
std::mutex g_lock;
string g_name;
}  // namespace

string local_host_name() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_name.empty()) {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) == 0) g_name = buf;
    if (g_name.empty()) g_name = "localhost";
  }
  return g_name;
}

void set_local_host_name(const char* name) {
  std::lock_guard<std::mutex> g(g_lock);
  g_name = name ? name : "";
}
