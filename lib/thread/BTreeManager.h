// BTreeManager<T, K> is a lookup tree of reference-counted objects of type T,
// searched by keys of type K: each element is filed under the key its
// key_of function gives, in strcmp order of the keys. The tree holds one
// reference on every element it contains (get_ref on insertion, rel_ref on
// removal).
//
// Locking: `lock` guards the tree. find and dequeue take it themselves for
// write; the do_ operations expect the caller to hold it (REQUIRES).
// Ownership: find/do_find hand the caller one reference, released with
// rel_ref. The destructor drops the tree's references.
#pragma once

#include <functional>
#include <map>

#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "util/String.h"

// Key order for the tree: strcmp order for the framework's strings.
template <class K>
struct BTreeKeyLess {
  bool operator()(const K& a, const K& b) const { return strcmpx(a.c_str(), b.c_str()) < 0; }
};

template <class T, class K>
class BTreeManager {
 public:
  using KeyOf = std::function<K(T*)>;

  // key_of gives the key an element is filed under.
  explicit BTreeManager(KeyOf key_of, const char* label = "BTreeManager")
      : lock(1, 0, Semaphore::SEM_DEFAULT), key_of_(std::move(key_of)), label_(label) {}
  ~BTreeManager() {
    for (auto& kv : tree_) kv.second->rel_ref(__PRETTY_FUNCTION__);
  }
  BTreeManager(const BTreeManager&) = delete;
  BTreeManager& operator=(const BTreeManager&) = delete;

  T* find(const K& key) {
    TracedLock g(lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, label_);
    T* e = do_find(key);
    return e;
  }
  T* do_find(const K& key) REQUIRES_SHARED(lock) {
    auto it = tree_.find(key);
    if (it == tree_.end()) return nullptr;
    it->second->get_ref(__PRETTY_FUNCTION__);
    return it->second;
  }
  // Files element under key (under its own key when key is null): 0 when
  // that key is already there, 1 when inserted.
  int do_enqueue(T* element, const K* key = nullptr) REQUIRES(lock) {
    K k = key ? *key : key_of_(element);
    if (tree_.count(k)) return 0;
    element->get_ref(__PRETTY_FUNCTION__);
    tree_.emplace(k, element);
    return 1;
  }
  // 1 when an element was removed (its tree reference dropped), else 0.
  int do_dequeue(const K& key) REQUIRES(lock) {
    auto it = tree_.find(key);
    if (it == tree_.end()) return 0;
    T* e = it->second;
    tree_.erase(it);
    e->rel_ref(__PRETTY_FUNCTION__);
    return 1;
  }
  int dequeue(const K& key) {
    TracedLock g(lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, label_);
    int rc = do_dequeue(key);
    return rc;
  }
  int do_count() const REQUIRES_SHARED(lock) { return static_cast<int>(tree_.size()); }
  // Calls visit(element) for every element in key order; takes no
  // reference.
  template <class F>
  void do_walk(F&& visit) const REQUIRES_SHARED(lock) {
    for (const auto& kv : tree_) visit(kv.second);
  }
  int count() {
    TracedLock g(lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, label_);
    int n = do_count();
    return n;
  }

  Semaphore lock;

 private:
  KeyOf key_of_;
  const char* label_;
  std::map<K, T*, BTreeKeyLess<K>> tree_ GUARDED_BY(lock);
};
