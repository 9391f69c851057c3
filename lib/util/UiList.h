// UiList<Object> is the framework's doubly linked list of element pointers.
// The list never owns its elements: removing a link or destroying the list
// frees only links. Iteration goes through a cursor (cursor_t), either one the
// caller keeps or the list's own; a null cursor stands before the first link.
// A link whose element is null ends an iteration as the tail does.
// Not thread-safe: the object that holds a list serialises every use, and only
// one user at a time may iterate with the list's own cursor.
// Failures: only link allocation can fail (std::bad_alloc); removing from an
// empty list answers null and changes nothing.
#pragma once

template <class Object>
class UiLink {
 public:
  UiLink* next;
  UiLink* previous;
  Object* elem;
};

template <class Object>
class UiList {
 public:
  typedef UiLink<Object>* cursor_t;

  UiList() : listFirst(nullptr), listLast(nullptr), count(0), _cur(nullptr) {}
  // Copies would share links with the original and free them twice.
  UiList(const UiList&) = delete;
  UiList& operator=(const UiList&) = delete;

  virtual cursor_t& get_cur() { return _cur; }
  virtual ~UiList() { destroy(); }

  int size() const { return count; }

  Object* next() { return next(_cur); }

  // At the tail (or on an empty list) answers null and leaves c, so a further
  // call answers null again.
  Object* next(cursor_t& c) {
    if (c == listLast) return nullptr;
    c = c ? c->next : listFirst;
    return c->elem;
  }

  void insert_last(Object* e) { insert_last(e, _cur); }

  void insert_last(Object* e, cursor_t& c) {
    cursor_t link = new UiLink<Object>{nullptr, listLast, e};
    if (listLast)
      listLast->next = link;
    else
      listFirst = link;
    listLast = link;
    count++;
    c = link;
  }

  void insert_first(Object* e, cursor_t& c) {
    cursor_t link = new UiLink<Object>{listFirst, nullptr, e};
    if (listFirst)
      listFirst->previous = link;
    else
      listLast = link;
    listFirst = link;
    count++;
    c = link;
  }

  // The element is not deleted.
  Object* delete_first() {
    cursor_t link = listFirst;
    if (!link) return nullptr;
    listFirst = link->next;
    if (listFirst)
      listFirst->previous = nullptr;
    else
      listLast = nullptr;
    count--;
    // The own cursor must not be left on a freed link; null makes its next
    // step give the new head, the element that followed.
    if (_cur == link) _cur = nullptr;
    Object* e = link->elem;
    delete link;
    return e;
  }

  // Removes the link at c (the one whose element the last next(c) answered)
  // and steps c back, so that next(c) then gives the element that followed.
  void delete_next(cursor_t& c) {
    cursor_t link = c;
    if (!link) return;
    if (link == listFirst) {
      delete_first();
      c = nullptr;
      return;
    }
    cursor_t before = link->previous;
    if (link == listLast) {
      listLast = before;
      before->next = nullptr;
    } else {
      before->next = link->next;
      link->next->previous = before;
    }
    count--;
    if (_cur == link) _cur = before;
    delete link;
    c = before;
  }

  // Removes the first link holding e (pointer identity) and answers e; answers
  // null when e is not found, leaving c on the last link looked at.
  Object* delete_elem(Object* e, cursor_t& c) {
    c = nullptr;
    for (Object* x = next(c); x; x = next(c)) {
      if (x == e) {
        delete_next(c);
        return e;
      }
    }
    return nullptr;
  }

  // Frees every link, never the elements.
  void destroy() {
    cursor_t link = listFirst;
    while (link) {
      cursor_t following = link->next;
      delete link;
      link = following;
    }
    listFirst = nullptr;
    listLast = nullptr;
    count = 0;
    _cur = nullptr;
  }

 protected:
  UiLink<Object>* listFirst;
  UiLink<Object>* listLast;
  int count;
  UiLink<Object>* _cur;
};
