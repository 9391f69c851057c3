// BTreePath<Object, Key> is the typed cursor over a BTree of Object pointers
// searched with Key values, together with the lock that guards the tree.
//
// The path takes no lock itself: callers hold `lock` around every use, and
// threads that share the path under a shared hold search with their own
// level vectors (see util/BT_Path.h for positions, duplicates and results).
// Ownership: built over a tree alone, the path makes its own
// Semaphore(1, 0, SEM_DEFAULT) and deletes it with itself; built with a lock,
// it only refers to it. It never owns the tree or the elements.
#pragma once

#include "thread/Semaphore.h"
#include "util/BT_Path.h"

template <class Object, class Key>
class BTreePath : public BT_Path {
 public:
  explicit BTreePath(BTree& t) : BTreePath(t, new Semaphore(1, 0, Semaphore::SEM_DEFAULT), true) {}
  BTreePath(BTree& t, Semaphore& guard) : BTreePath(t, &guard, false) {}
  ~BTreePath() override { delete _lock; }

  Object* locate_first() { return cast(BT_Path::locate_first()); }
  Object* locate_first(Levels& v) { return cast(BT_Path::locate_first(v)); }
  Object* locate_last() { return cast(BT_Path::locate_last()); }
  Object* locate_last(Levels& v) { return cast(BT_Path::locate_last(v)); }
  Object* locate_next() { return cast(BT_Path::locate_next()); }
  Object* locate_next(Levels& v) { return cast(BT_Path::locate_next(v)); }
  Object* locate_previous() { return cast(BT_Path::locate_previous()); }
  Object* locate_previous(Levels& v) { return cast(BT_Path::locate_previous(v)); }
  // A null compare means the tree's own; the compare must not change the key.
  Object* locate_value(const Key* key, BTree::Compare compare = nullptr) {
    return cast(BT_Path::locate_value(as_key(key), compare));
  }
  Object* locate_value(Levels& v, const Key* key, BTree::Compare compare = nullptr) {
    return cast(BT_Path::locate_value(v, as_key(key), compare));
  }
  int insert_element(Object* o) { return BT_Path::insert_element(static_cast<void*>(o)); }
  int insert_element(Levels& v, Object* o) { return BT_Path::insert_element(v, static_cast<void*>(o)); }
  int delete_element() { return BT_Path::delete_element(); }
  int delete_element(Levels& v) { return BT_Path::delete_element(v); }

  Semaphore& lock;
  Semaphore* _lock;

 private:
  BTreePath(BTree& t, Semaphore* guard, bool owned)
      : BT_Path(t), lock(*guard), _lock(owned ? guard : nullptr) {}
  static Object* cast(void* p) { return static_cast<Object*>(p); }
  static void* as_key(const Key* key) { return const_cast<void*>(static_cast<const void*>(key)); }
};
