// RefCounted is the shared-object reference count of the framework: get_ref
// and rel_ref change the count under the object's own plain mutex (not a
// framework semaphore, so that a reference may be taken while another plain
// mutex is held without waiting for the thread control), and answer the new
// count.
//
// Ownership: whoever takes a reference releases it. The release that takes
// the count to 0 deletes the object (through its virtual destructor) in the
// releasing thread, after the mutex has been let go; a release that
// would take the count below 0 is a bookkeeping fault that cannot be repaired,
// and aborts the process. A new object starts at count 0.
// Thread-safe: get_ref and rel_ref may be called from any thread;
// display_ref reads the count without the lock and serves traces only.
#pragma once

#include <mutex>

class RefCounted {
 public:
  RefCounted();
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted();

  // `label` names the caller; it only reaches trace_ref.
  virtual int get_ref(const char* label);
  virtual int rel_ref(const char* label);
  virtual int display_ref();

 protected:
  // Called with the new count after every change (`up` for get_ref), while
  // the count's mutex is still held, so the object is alive; it must not
  // take references on this object. At count 0 it runs before the deletion.
  // Does nothing unless a class writes its own trace line.
  virtual void trace_ref(const char* label, int count, bool up) {}

  std::mutex ref_lock;
  int ref_count;
};
