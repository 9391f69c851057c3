// LazyMember<T> holds a member object that most owners never use: it is
// made on the first write (build()) and until then get() answers null, so a
// reader shows a shared default in its place without making anything.
//
// Ownership: the holder owns the object it built and deletes it with
// itself; it is neither copied nor moved.
// Thread safety: the pointer is published with release order and read with
// acquire order, so a reader on another thread sees either null or the
// whole built object, never a half-made one. Two racing build() calls make
// one object between them (the loser's is deleted). The object's own
// fields are guarded by whatever guards the owner's other fields.
// Failure results: none (build() answers the object; allocation failure
// throws as new does).
#pragma once

#include <atomic>

template <class T>
class LazyMember {
 public:
  LazyMember() = default;
  ~LazyMember() { delete _p.load(std::memory_order_acquire); }
  LazyMember(const LazyMember&) = delete;
  LazyMember& operator=(const LazyMember&) = delete;

  // The built object, or null when nothing wrote it yet.
  const T* get() const { return _p.load(std::memory_order_acquire); }
  T* get() { return _p.load(std::memory_order_acquire); }
  bool built() const { return get() != nullptr; }

  // The object, made by make() when it is not built yet.
  template <class Make>
  T& build(Make make) {
    T* p = _p.load(std::memory_order_acquire);
    if (p) return *p;
    T* fresh = make();
    if (_p.compare_exchange_strong(p, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) return *fresh;
    delete fresh;
    return *p;
  }
  T& build() {
    return build([] { return new T; });
  }

 private:
  std::atomic<T*> _p{nullptr};
};
