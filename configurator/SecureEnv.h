// The environment variables the configurator honours (CORVA_SHM_KEY,
// CORVA_CONFIG, CV_XDR_SEND_BLOCKSIZE, CV_XDR_RECV_BLOCKSIZE): read with
// secure_getenv, and never when the real and effective user differ (a
// program run with another user's rights takes no direction from its
// caller's environment). Null when absent or ignored.
#pragma once

#include <unistd.h>

#include <cstdlib>

inline const char* configurator_env(const char* name) {
  if (getuid() != geteuid()) return nullptr;
  return secure_getenv(name);
}
