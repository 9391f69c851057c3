/*
 * Ends the process through _exit, doing beforehand the stream flush and the leak check which that
 * call by itself leaves out.
 */
#include "util/EndProcess.h"

#include <unistd.h>

#include <cstdio>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define CVR_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CVR_LEAK_CHECK 1
#endif

#ifdef CVR_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

void end_process(int rc) {
  fflush(nullptr);
#ifdef CVR_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  _exit(rc);
}
