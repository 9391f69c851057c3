// ContextList<Object> is a routable Context holding an ordered list of
// objects of one Context class; it travels between programs as one object.
//
// Policies: `owner` (1: emptying or destroying the list ends each element
// nobody else holds; 0: it does not), `_refcnt` (true: the list holds one
// reference on each element while it is listed) and `locate` (1: a received
// item the list does not hold is first looked for with Object::locate). A new
// list has owner 1, locate 1 and _refcnt true. A received list takes owner
// and locate from the sender; _refcnt never travels.
//
// Emptying never deletes an object that someone else holds: an owner takes
// the sender's word from the wire, and a located item belongs to whoever
// keeps it known (a registry). With _refcnt the list drops its reference and
// the object goes when that was the last; without it, an owner deletes only
// an object whose count is 0.
//
// Wire forms: the full form (route/encode/decode: fields 5004 Locate, 5003
// Owner, 5002 RefreshRoute, 5001 Items) and the fast-path form
// (routeFastPath), both closing the items with ENDOFCONTEXTLIST. A peer
// below CV_VERSION_CONTEXT_LIST_MARKER (200) gets the count-first form (an
// item count, no marker), and below CV_VERSION_CONTEXT_LIST_LOCATE (100) the
// Locate value is left out. The version is the
// calling thread's peer machine's (calling_peer_version()); a thread without
// one writes and reads as for a current peer. The receiver merges items by
// the refresh mode the sender put on the stream: CLEAR_LIST empties the list
// first, UPDATE_OR_APPEND updates matching elements and appends the others,
// UPDATE_ONLY updates matching elements and reads the others into throw-away
// objects, any other value appends every item.
//
// What Object must offer: key() (a new element naming the object, released
// by the list), matches(Element*), enableRoute() (0 keeps the object off the
// wire), sub_type() (the type code the fast forms send, from which the
// receiver's factory makes the object), route, routeFastPath,
// contextReadLock/contextUnLock, get_ref/rel_ref and a virtual destructor;
// optionally a class-level `static Object* locate(Element&)` (a known object
// with one reference for the caller, or null) and `static Object*
// allocate(Element&)` (a new object for the key, or null). Without them the
// Context ones find and make nothing.
//
// Results: nonzero on success, 0 on failure. A failed decoding keeps what was
// merged before it; every key and every object the list did not keep is
// released.
// Not thread-safe: the object that holds a list serialises every change and
// every routing of it; encoders hold each element's read lock while writing
// its body.
#pragma once

#include <atomic>
#include <cstdlib>
#include <vector>

#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/DecodedValue.h"
#include "sdo/FieldIdentifiers.h"
#include "sdo/PeerVersion.h"
#include "sdo/ProtocolVersion.h"
#include "util/FunctionText.h"
#include "util/UiList.h"

// The text of the string element that closes the items.
inline constexpr char ENDOFCONTEXTLIST[] = ".end of context list.";

namespace context_list {
// Nonzero when e holds the closing text (the caller checks the type code).
int is_end_marker(Element* e);
// Writes an XDR int.
int route_id(CvStream& s, int id);
// Writes value as a routed integer element.
int route_int_element(CvStream& s, int value);
// Writes the closing marker as a routed string element.
int route_end_marker(CvStream& s);
// The value sent for a stream list setting (routeListLocate/routeListOwner):
// 0 for 0, the list's own for 2, 1 for anything else.
int setting_value(int setting, int own);
// The trace of a route_variable that succeeded, or the catalogued failure.
void report_route(int ok, CV_Specification id, const char* function);
// The messages of a fetch or an insert of an identifier the list does not
// know.
void report_unknown_fetch(CV_Specification id);
void report_unknown_insert(CV_Specification id, const char* function);
}  // namespace context_list

template <class Object>
class ContextList : public Context {
 public:
  typedef typename UiList<Object>::cursor_t cursor_t;

  ContextList() : owner(1), locate(1), _refcnt(true) {}
  // Copies would hold the same elements under the same ownership and delete
  // them twice.
  ContextList(const ContextList&) = delete;
  ContextList& operator=(const ContextList&) = delete;
  ~ContextList() override {
    clearList();
    list.destroy();
  }

  void isOwner() { owner = 1; }
  void notOwner() { owner = 0; }
  void doLocate() { locate = 1; }
  void donotLocate() { locate = 0; }
  void noReferences() { _refcnt = false; }

  // Empties the list: each element leaves through actionOnDelete, then
  // loses the list's reference when _refcnt is set (the last reference
  // deletes it, whatever owner says); without _refcnt an owner deletes an
  // element whose count is 0 and leaves one that others hold. An empty link
  // stops it; what follows stays listed.
  void clearList() {
    for (Object* o = list.delete_first(); o; o = list.delete_first()) {
      actionOnDelete(o);
      if (_refcnt)
        o->rel_ref(__PRETTY_FUNCTION__);
      else if (owner && o->display_ref() == 0)
        delete o;
    }
  }

  // Appends obj (null makes an empty link) and leaves cursor on its link; a
  // listed obj runs actionOnInsert and gets the list's reference.
  void insert_last(Object* obj, cursor_t& cursor) {
    list.insert_last(obj, cursor);
    if (obj) entered(obj, __PRETTY_FUNCTION__);
  }
  // As insert_last, at the head.
  void insert_first(Object* obj, cursor_t& cursor) {
    list.insert_first(obj, cursor);
    if (obj) entered(obj, __PRETTY_FUNCTION__);
  }
  // Unlinks the first link holding obj; when there was one, runs
  // actionOnDelete and drops the list's reference. Never deletes obj.
  void delete_elem(Object* obj, cursor_t& cursor) {
    if (obj && list.delete_elem(obj, cursor)) left(obj, __PRETTY_FUNCTION__);
  }

  // Walking. A null cursor stands before the first link; next() answers null
  // at the tail and at an empty link.
  Object* first() {
    cursor_t c = nullptr;
    return list.next(c);
  }
  Object* last() {
    cursor_t c = last_link();
    return c ? c->elem : nullptr;
  }
  Object* next(cursor_t& c) { return list.next(c); }
  Object* curr(cursor_t& c) { return c ? c->elem : nullptr; }
  void reset(cursor_t& c) { c = nullptr; }
  int size() const { return list.size(); }

  // Removing one element: actionOnDelete runs and the list's reference is
  // dropped, as in delete_elem; the element is never deleted. The pointer
  // answered stays usable only for a caller that holds its own reference.
  Object* delete_first() {
    Object* o = list.delete_first();
    if (o) left(o, __PRETTY_FUNCTION__);
    return o;
  }
  Object* delete_last() {
    cursor_t c = last_link();
    if (!c) return nullptr;
    Object* o = c->elem;
    list.delete_next(c);
    if (o) left(o, __PRETTY_FUNCTION__);
    return o;
  }
  // Removes the element at c (the one the last next(c) answered) and steps c
  // back, so that next(c) gives the element that followed.
  void delete_next(cursor_t& c) {
    if (!c) return;
    Object* o = c->elem;
    list.delete_next(c);
    if (o) left(o, __PRETTY_FUNCTION__);
  }
  // Removes the elements first to last as delete_first does; an empty link
  // ends the walk and the remaining links are freed without action. The list
  // is then empty and c null. Nothing is deleted, whatever owner says.
  void destroy(cursor_t& c) {
    for (Object* o = list.delete_first(); o; o = list.delete_first()) left(o, __PRETTY_FUNCTION__);
    list.destroy();
    c = nullptr;
  }

  // Adds the elements of other (up to an empty link), keeping their order, at
  // the head or the tail of this list; other is unchanged.
  void insert_first(ContextList& other) {
    std::vector<Object*> items;
    other.to_vector(items);
    cursor_t c = nullptr;
    for (auto it = items.rbegin(); it != items.rend(); ++it) insert_first(*it, c);
  }
  void insert_last(ContextList& other) {
    std::vector<Object*> items;
    other.to_vector(items);
    cursor_t c = nullptr;
    for (Object* o : items) insert_last(o, c);
  }
  // Moves every element of from to the tail of this list in order; this
  // list's reference is taken before from's is dropped. from is left empty.
  void transfer(ContextList& from) {
    if (&from == this) return;
    cursor_t c = nullptr;
    while (from.size() > 0) {
      Object* o = from.list.delete_first();
      if (!o) continue;
      insert_last(o, c);
      from.left(o, __PRETTY_FUNCTION__);
    }
  }
  using Context::to_vector;
  // Replaces v's contents with the elements in order, up to an empty link.
  // Takes no references.
  void to_vector(std::vector<Object*>& v) {
    v.clear();
    cursor_t c = nullptr;
    for (Object* o = list.next(c); o; o = list.next(c)) v.push_back(o);
  }

  // The full form. Decoding restores the stream's refresh mode afterwards, so
  // a list read inside an object leaves the rest of that object's mode alone.
  int route(CvStream& s) override {
    if (!s.decoding()) return Context::route(s);
    NetRecordStream::refresh_values saved = s.refreshRoute();
    int rc = Context::route(s);
    s.refreshRoute(saved);
    return rc;
  }

  int routeFastPath(CvStream& s) override {
    switch (s.direction()) {
      case XDR_ENCODE:
        return encodeFastPath(s);
      case XDR_DECODE:
        return decodeFastPath(s);
      default:
        return 0;
    }
  }

  // 5003 and 5004: a new integer element holding owner or locate, which the
  // caller releases. Any other identifier is reported and answers null.
  Element* fetch(CV_Specification id) override {
    if (id == CV_VarContextListOwner) return Element::allocate_int(owner);
    if (id == CV_VarContextListLocate) return Element::allocate_int(locate);
    context_list::report_unknown_fetch(id);
    return nullptr;
  }
  Element* fetch(const char* name) override { return Context::fetch(name); }

  // 5003 and 5004 store the value's integer in owner or locate; any other
  // identifier is reported. The value is released and the answer is 1, so an
  // unknown field does not fail a decoding. 5001 is read by decode alone: a
  // call with it is a programming error and aborts.
  int insert(CV_Specification id, Element* value) override {
    if (id == CV_VarContextListItems) abort();
    int v = 0;
    if (id == CV_VarContextListOwner) {
      if (value && value->to_int(v)) owner = v;
    } else if (id == CV_VarContextListLocate) {
      if (value && value->to_int(v)) locate = v;
    } else {
      static const std::string fn = template_function_text(
          "int ContextList<Object>::insert(CV_Specification, Element*)", __PRETTY_FUNCTION__);
      context_list::report_unknown_insert(id, fn.c_str());
    }
    release_element(value);
    return 1;
  }

  int encode(CvStream& s) override {
    int peer = calling_peer_version();
    bool before_100 = peer != kNoPeerVersion && peer < CV_VERSION_CONTEXT_LIST_LOCATE;
    bool locate_failed = false;
    static const std::string fn =
        template_function_text("int ContextList<Object>::encode(CvStream&)", __PRETTY_FUNCTION__);
    if (!before_100)
      locate_failed = !route_setting(s, CV_VarContextListLocate, s.routeListLocate(), locate, fn.c_str());
    if (!(s.routeListOwner() == 2 && locate_failed))
      route_setting(s, CV_VarContextListOwner, s.routeListOwner(), owner, fn.c_str());
    int r = context_list::route_id(s, CV_VarContextListRefreshRoute) &&
            context_list::route_int_element(s, s.refreshRoute());
    // A failed write of the identifier shows in the writes that follow.
    context_list::route_id(s, CV_VarContextListItems);
    cursor_t c = nullptr;
    for (Object* o = list.next(c); o; o = list.next(c)) {
      if (!o->enableRoute()) continue;
      if (!r) return 0;
      if (!route_key(s, o)) return 0;
      o->contextReadLock(&s);
      Element* body = o;
      r = s.route(body);
      o->contextUnLock(&s);
      if (!r) return 0;
    }
    if (!r) return 0;
    return context_list::route_end_marker(s);
  }

  // 5002 and 5001 are read here; every other identifier goes to
  // Context::decode, which hands the value to insert.
  int decode(CV_Specification id, CvStream& s) override {
    if (id == CV_VarContextListRefreshRoute) return decode_refresh(s);
    if (id == CV_VarContextListItems) return decode_items(s);
    return Context::decode(id, s);
  }

  // Hooks for each element entering and leaving the list.
  virtual void actionOnInsert(Object*) {}
  virtual void actionOnDelete(Object*) {}

  virtual int encodeFastPath(CvStream& s) {
    int peer = calling_peer_version();
    if (peer != kNoPeerVersion && peer < CV_VERSION_CONTEXT_LIST_MARKER)
      return encodeFastPathToPreTamarind(s);
    int r = write_int(s, context_list::setting_value(s.routeListLocate(), locate));
    if (r) r = write_int(s, context_list::setting_value(s.routeListOwner(), owner));
    if (r) r = write_int(s, s.refreshRoute());
    cursor_t c = nullptr;
    for (Object* o = list.next(c); o; o = list.next(c)) {
      if (!o->enableRoute()) continue;
      if (!r) return 0;
      if (!route_fast_item(s, o)) return 0;
    }
    if (!r) return 0;
    return context_list::route_end_marker(s);
  }

  virtual int decodeFastPath(CvStream& s) {
    int peer = calling_peer_version();
    if (peer == kNoPeerVersion) peer = CV_PROTOCOL_VERSION;
    bool count_first = peer < CV_VERSION_CONTEXT_LIST_MARKER;
    int loc = locate, own = owner;
    bool settings = s.route(loc);
    if (settings) locate = loc;
    settings = settings && s.route(own);
    if (!settings) {
      s.refreshRoute(NetRecordStream::UPDATE_OR_APPEND);
      return 0;
    }
    owner = own;
    int mode = NetRecordStream::UPDATE_OR_APPEND;
    int got_mode = s.route(mode);
    if (!got_mode) mode = NetRecordStream::UPDATE_OR_APPEND;
    s.refreshRoute(mode);
    if (mode == NetRecordStream::CLEAR_LIST) clearList();
    if (!got_mode) return 0;
    int count = 0;
    if (count_first) {
      if (!s.route(count)) return 0;
      if (count < 1) return 1;
    }
    DecodedValue key_value;
    for (int done = 0;;) {
      if (!key_value.route(s)) return 0;
      Element* key = key_value.element();
      if (!key) return 1;
      if (key->sub_type() == CV_StringType && context_list::is_end_marker(key)) {
        release_element(key);
        return 1;
      }
      int r = decode_fast_item(s, key, mode);
      release_element(key);
      if (count_first && ++done == count) return r;
      if (!r) return 0;
    }
  }

  virtual int encodeFastPathToPreTamarind(CvStream& s) {
    int peer = calling_peer_version();
    bool before_100 = peer != kNoPeerVersion && peer < CV_VERSION_CONTEXT_LIST_LOCATE;
    int r = 1;
    if (!before_100) r = write_int(s, context_list::setting_value(s.routeListLocate(), locate));
    if (r) r = write_int(s, context_list::setting_value(s.routeListOwner(), owner));
    if (r) r = write_int(s, s.refreshRoute());
    UiList<Object> items;
    cursor_t c = nullptr, added = nullptr;
    for (Object* o = list.next(c); o; o = list.next(c))
      if (o->enableRoute()) items.insert_last(o, added);
    if (r) r = write_int(s, items.size());
    c = nullptr;
    for (Object* o = items.next(c); o; o = items.next(c)) {
      if (!r) return 0;
      r = route_fast_item(s, o);
    }
    return r;
  }

  // Atomic: a machine's adapter list is decoded into while other threads
  // route the machine (see FieldValues), and every decoding stores both.
  std::atomic<int> owner;
  std::atomic<int> locate;
  bool _refcnt;
  UiList<Object> list;

 private:
  void entered(Object* o, const char* label) {
    actionOnInsert(o);
    if (_refcnt) o->get_ref(label);
  }
  void left(Object* o, const char* label) {
    actionOnDelete(o);
    if (_refcnt) o->rel_ref(label);
  }

  // The tail link, past any empty link; null for an empty list.
  cursor_t last_link() {
    if (list.size() == 0) return nullptr;
    cursor_t c = nullptr;
    list.next(c);
    while (c->next) c = c->next;
    return c;
  }

  static int write_int(CvStream& s, int v) { return s.route(v); }

  static int route_key(CvStream& s, Object* o) {
    Element* key = o->key();
    int ok = s.route(key);
    release_element(key);
    return ok;
  }

  // Key, type code and fast path of one item, the body under its read lock.
  static int route_fast_item(CvStream& s, Object* o) {
    if (!route_key(s, o)) return 0;
    int type = o->sub_type();
    if (!s.route(type)) return 0;
    o->contextReadLock(&s);
    int ok = o->routeFastPath(s);
    o->contextUnLock(&s);
    return ok;
  }

  // Writes a list setting pair; setting 2 sends the list's own value through
  // route_variable with its trace.
  int route_setting(CvStream& s, CV_Specification id, int setting, int own, const char* function) {
    if (setting == 2) {
      int ok = route_variable(s, id);
      context_list::report_route(ok, id, function);
      return ok;
    }
    return context_list::route_id(s, id) &&
           context_list::route_int_element(s, context_list::setting_value(setting, own));
  }

  static Object* located(Element& key) { return dynamic_cast<Object*>(Object::locate(key)); }
  static Object* allocated(Element& key) { return dynamic_cast<Object*>(Object::allocate(key)); }

  // The first listed element, in list order up to an empty link, that key
  // names.
  Object* find_match(Element* key) {
    if (list.size() == 0) return nullptr;
    cursor_t c = nullptr;
    for (Object* o = list.next(c); o; o = list.next(c))
      if (o->matches(key)) return o;
    return nullptr;
  }

  // A located object joins the list at once and the reference locate handed
  // over is dropped; so does a made one (full form only, when locate is off).
  Object* take_known(Element& key, bool may_allocate, const char* label) {
    cursor_t c = nullptr;
    if (locate) {
      Object* o = located(key);
      if (o) {
        insert_last(o, c);
        o->rel_ref(label);
      }
      return o;
    }
    Object* o = may_allocate ? allocated(key) : nullptr;
    if (o) insert_last(o, c);
    return o;
  }

  int decode_refresh(CvStream& s) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    int mode = 0;
    // A mode without an integer is malformed: nothing is emptied.
    int ok = e && e->to_int(mode);
    release_element(e);
    if (!ok) return 0;
    s.refreshRoute(mode);
    if (mode == NetRecordStream::CLEAR_LIST) clearList();
    return 1;
  }

  int decode_items(CvStream& s) {
    DecodedValue key_value;
    if (!key_value.route(s)) return 0;
    Element* key = key_value.element();
    int mode = s.refreshRoute();
    while (key) {
      if (key->type() == CV_StringType && context_list::is_end_marker(key)) {
        release_element(key);
        return 1;
      }
      Object* target = nullptr;
      if (mode == NetRecordStream::UPDATE_OR_APPEND || mode == NetRecordStream::UPDATE_ONLY)
        target = find_match(key);
      if (!target && mode != NetRecordStream::UPDATE_ONLY)
        target = take_known(*key, true, __PRETTY_FUNCTION__);
      Element* item = target;
      int r = Element::route_decode(s, item);
      if (r && !target) r = adopt(item, mode);
      release_element(key);
      if (!r) return 0;
      if (!key_value.route(s)) return 0;
      key = key_value.element();
    }
    return 1;
  }

  // A new object read in the full form: listed, or released under
  // UPDATE_ONLY. "No element" or an element of another class is malformed.
  int adopt(Element* item, int mode) {
    Object* o = dynamic_cast<Object*>(item);
    if (!o || mode == NetRecordStream::UPDATE_ONLY) {
      release_element(item);
      return o != nullptr;
    }
    cursor_t c = nullptr;
    insert_last(o, c);
    return 1;
  }

  // Type code and fast path of one item under key (fast forms).
  int decode_fast_item(CvStream& s, Element* key, int mode) {
    int type = 0;
    if (!s.route(type)) return 0;
    Object* target = nullptr;
    if (mode == NetRecordStream::UPDATE_OR_APPEND || mode == NetRecordStream::UPDATE_ONLY)
      target = find_match(key);
    if (target) return target->routeFastPath(s);
    if (mode == NetRecordStream::UPDATE_ONLY) {
      Context* scratch = Context::allocate_context(type);
      if (!scratch) return 0;
      int ok = scratch->routeFastPath(s);
      delete scratch;
      return ok ? 1 : 0;
    }
    target = take_known(*key, false, __PRETTY_FUNCTION__);
    if (target) return target->routeFastPath(s);
    Context* made = Context::allocate_context(type);
    Object* o = dynamic_cast<Object*>(made);
    if (!o) {
      delete made;
      return 0;
    }
    int ok = o->routeFastPath(s);
    if (!ok) {
      delete o;
      return 0;
    }
    cursor_t c = nullptr;
    insert_last(o, c);
    return ok;
  }
};
