// The System V shared-memory segments of this IPC namespace, as the kernel
// lists them in /proc/sysvipc/shm (one header line, then one line per
// segment: key, shmid, perms, size, ...). read_sysv_segments answers them
// in the order listed; parse_sysv_segments reads such a text (a line that
// does not start with two numbers is skipped). No shell, no other program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct SysvSegment {
  key_t key;
  int shmid;
};

std::vector<SysvSegment> parse_sysv_segments(const std::string& text);
// An empty list when the file cannot be read.
std::vector<SysvSegment> read_sysv_segments(const char* path = "/proc/sysvipc/shm");
