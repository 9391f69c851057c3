#include "util/RefCount.h"

#include <cstdlib>

RefCounted::RefCounted() : ref_count(0) {}

RefCounted::~RefCounted() = default;

int RefCounted::get_ref(const char* label) {
  std::lock_guard<std::mutex> g(ref_lock);
  int count = __atomic_add_fetch(&ref_count, 1, __ATOMIC_RELAXED);
  trace_ref(label, count, true);
  return count;
}

int RefCounted::rel_ref(const char* label) {
  int count;
  {
    std::lock_guard<std::mutex> g(ref_lock);
    count = __atomic_sub_fetch(&ref_count, 1, __ATOMIC_RELAXED);
    if (count < 0) abort();
    trace_ref(label, count, false);
  }
  // Only the thread that took the count to 0 gets here with 0, and no other
  // reference remains through which the object could be reached.
  if (count == 0) delete this;
  return count;
}

// Changes are made atomically as well as under the lock so that this
// lock-free read by a trace is not a data race.
int RefCounted::display_ref() {
  return __atomic_load_n(&ref_count, __ATOMIC_RELAXED);
}
