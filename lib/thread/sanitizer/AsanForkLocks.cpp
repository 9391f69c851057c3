// Fork handlers for programs built with AddressSanitizer by clang 14, whose
// runtime takes none of its own locks around fork(). A child forked while
// another thread is inside the allocator (or the thread registry, or the
// stack store) finds that lock held for ever, and hangs in its first
// allocation: the starter's children allocate before they exec, and so do
// the test programs' children (setenv). Later runtimes install these same
// handlers themselves. Linked into every program of such a build only.
#include <pthread.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CVR_ASAN_FORK_LOCKS 1
#endif
#endif

#ifdef CVR_ASAN_FORK_LOCKS
namespace __lsan {
void LockThreadRegistry();
void UnlockThreadRegistry();
void LockAllocator();
void UnlockAllocator();
}  // namespace __lsan
namespace __sanitizer {
void StackDepotLockAll();
void StackDepotUnlockAll();
}  // namespace __sanitizer

namespace {
void before_fork() {
  __lsan::LockThreadRegistry();
  __lsan::LockAllocator();
  __sanitizer::StackDepotLockAll();
}

void after_fork() {
  __sanitizer::StackDepotUnlockAll();
  __lsan::UnlockAllocator();
  __lsan::UnlockThreadRegistry();
}

const int g_installed = pthread_atfork(before_fork, after_fork, after_fork);
}  // namespace
#endif
