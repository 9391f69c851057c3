// Ref<T> owns one reference on a reference-counted object: every class of
// the framework with get_ref(const char*)/rel_ref(const char*) (RefCounted,
// Context, Machine, TransAction and their subclasses) or with the label-less
// get_ref()/rel_ref() (MachineQueue, Printer, PrinterObj).
//
// Ownership:
//  - Ref<T>(p, label) takes a new reference: p->get_ref(label) now; the
//    caller keeps whatever reference it had.
//  - Ref<T>::adopt(p, label) takes over a reference the caller already holds
//    (one a find/make function or a queue handed out): no get_ref now.
//  - A copy takes a reference of its own under the source's label; a move
//    transfers the reference and leaves the source empty.
//  - Destruction, reset() and assignment release the held reference with
//    rel_ref(label); reset(label) releases with the label given, so that a
//    destructor may name itself as the code has always done.
//  - release() hands the reference out (the handle becomes empty): the
//    caller keeps it and releases it later with rel_ref, as before.
// Every get_ref and rel_ref carries the label the handle was given, so the
// objects' traces (trace_ref, the traced counts) read as they did with bare
// calls; the label-less classes get the label-less calls. A null handle
// takes and releases nothing.
//
// New code holds reference-counted objects through Ref: a bare get_ref or
// rel_ref is for the counting itself and for functions whose contract hands
// one reference over (say so with adopt()/release() at the two ends).
// Not thread-safe itself (like a raw pointer); the count it changes is.
#pragma once

#include <cstddef>
#include <utility>

namespace ref_detail {

template <class T>
concept LabelledCount = requires(T* p, const char* label) {
  p->get_ref(label);
  p->rel_ref(label);
};

template <class T>
void take(T* p, const char* label) {
  if constexpr (LabelledCount<T>) {
    p->get_ref(label);
  } else {
    (void)label;
    p->get_ref();
  }
}

template <class T>
void drop(T* p, const char* label) {
  if constexpr (LabelledCount<T>) {
    p->rel_ref(label);
  } else {
    (void)label;
    p->rel_ref();
  }
}

}  // namespace ref_detail

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a new reference on p (when not null) with label.
  Ref(T* p, const char* label) : p_(p), label_(label) {
    if (p_) ref_detail::take(p_, label_);
  }
  // Takes over the reference the caller holds on p; releases it with label.
  [[nodiscard]] static Ref adopt(T* p, const char* label) {
    Ref r;
    r.p_ = p;
    r.label_ = label;
    return r;
  }

  Ref(const Ref& o) : Ref(o.p_, o.label_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)), label_(o.label_) {}
  // A handle of a derived class converts to one of its base.
  template <class U>
  Ref(Ref<U>&& o) noexcept  // NOLINT(google-explicit-constructor)
      : label_(o.label()) {
    p_ = o.release();
  }

  // The new reference is taken before the old one goes, so assigning a
  // handle to itself (or to another handle on the same object) never lets
  // the count reach 0 on the way.
  Ref& operator=(const Ref& o) {
    Ref copy(o);
    swap(copy);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref moved(std::move(o));
    swap(moved);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    reset();
    return *this;
  }
  ~Ref() { reset(); }

  // Releases the reference held (if any) with the handle's label.
  void reset() { reset(label_); }
  // Releases the reference held (if any) with the label given.
  void reset(const char* label) {
    if (T* p = std::exchange(p_, nullptr)) ref_detail::drop(p, label);
  }
  // Hands the reference out: the caller now holds it and releases it.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }

  void swap(Ref& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(label_, o.label_);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The label the next release carries.
  const char* label() const { return label_; }

 private:
  T* p_ = nullptr;
  const char* label_ = nullptr;
};
