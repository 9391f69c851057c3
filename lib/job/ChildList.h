// ChildList<Object, Parent> is the routable list in which a model object
// keeps the objects below it (a job's steps, a step's nodes, a node's tasks,
// a task's instances). The list holds one reference on each element and never
// deletes one directly (owner 0): the last rel_ref does. Every element that
// enters the list is attached to the parent (Object::attachTo) and detached
// when it leaves (Object::detachFrom); the parent pointer is not a reference.
// Not thread-safe: the parent's owner guards the list.
#pragma once

#include "sdo/ContextList.h"

template <class Object, class Parent>
class ChildList : public ContextList<Object> {
 public:
  explicit ChildList(Parent* parent) : parent_(parent) { this->owner = 0; }
  ~ChildList() override {
    // Detach while the parent still exists; ~ContextList then finds it empty.
    this->clearList();
  }

  void actionOnInsert(Object* o) override { o->attachTo(parent_); }
  void actionOnDelete(Object* o) override { o->detachFrom(parent_); }

  // Appends o (the list takes its reference).
  void append(Object* o) {
    typename ContextList<Object>::cursor_t c = nullptr;
    this->insert_last(o, c);
  }
  // The element at position i, or null.
  Object* at(int i) {
    typename ContextList<Object>::cursor_t c = nullptr;
    Object* o = this->next(c);
    for (int k = 0; o && k < i; ++k) o = this->next(c);
    return i < 0 ? nullptr : o;
  }

 private:
  Parent* parent_;
};
