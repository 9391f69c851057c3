// AttributedSetX<Object, Attribute> is a routable Context that holds objects
// in insertion order, each paired with an attribute object of its own (a
// machine with its status, a cluster with its cluster attribute). Objects are
// indexed by the text of their key() and keys compare as machine names, so
// no two objects of a set share a key.
//
// The table files keys in lower case: its hash is case-sensitive while the
// machine-name comparison is not.
//
// Ownership: objects and attributes are shared, reference-counted contexts.
// The set holds one reference on each object and on each attribute it pairs
// with one, and drops them when it is emptied or destroyed; the last rel_ref
// deletes them. A caller that keeps an object it adds holds its own
// reference: an object refused as a duplicate that nobody holds is freed.
//
// Wire forms: the full form (route/encode/decode: fields 2003 Locate, 2002
// RefreshRoute, 2001 Items) and the fast-path form (routeFastPath: plain ints
// and elements), both closing the items with ".end of attributed list.". The
// receiver merges by the refresh mode that the sender puts on the stream:
// CLEAR_LIST empties the set first, UPDATE_OR_APPEND updates known objects
// and adds the others, UPDATE_ONLY updates known objects and reads the others
// into throw-away objects.
//
// What the classes must offer: Object a default constructor, key() (a new
// element whose text is the key; released by the set), matches(Element*),
// enableRoute(), sub_type(), route, routeFastPath, get_ref/rel_ref, and
// optionally a class-wide `static Object* locate(Element&)` (a referenced
// known object or null) and `static Object* allocate(Element&)` (a new object
// for the key or null). A class that declares neither of its own (only the
// inherited Context ones) finds and makes nothing. Attribute: a default
// constructor, get_ref/rel_ref, route, routeFastPath. Both derive from
// Context.
//
// Results: 1 on success, 0 on failure. A decoding failure leaves the set
// with what was merged before it; every element read is released.
// Not thread-safe: the owner of the set holds its own lock while it changes,
// encodes or decodes the set; the stream belongs to one thread.
#pragma once

#include <cstdlib>
#include <type_traits>
#include <utility>

#include "sdo/Context.h"
#include "sdo/FieldIdentifiers.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/Hashtable.h"
#include "util/String.h"
#include "util/UiList.h"

namespace attributed_set {
// Closes the items in both wire forms.
inline constexpr char kEndOfAttributedList[] = ".end of attributed list.";

// The element's text ("" for null); the element is not released.
string element_text(Element* e);
// The text under which a key is filed in the set's table: folded to lower
// case, so that names the machine-name comparison takes as equal also hash
// alike. take_table_key releases the key element.
string table_key(Element* key);
string take_table_key(Element* key);
// Nonzero when e holds the closing text (the caller checks its type).
int has_end_text(Element* e);
// Writes an XDR int, then the value as a routed integer element.
int route_id(CvStream& s, int id);
int route_int_element(CvStream& s, int value);
// Writes the closing marker as a routed string element.
int route_end_marker(CvStream& s);
// The two catalogued messages of a fetch for an unknown identifier.
void report_unknown_fetch(const char* function, CV_Specification id);

// Whether the Object class declares a locate/allocate of its own returning
// the class (the Context ones answer a Context* and do not count).
template <class O, class = void>
struct has_locate : std::false_type {};
template <class O>
struct has_locate<O,
                  std::enable_if_t<std::is_convertible_v<decltype(O::locate(std::declval<Element&>())), O*>>>
    : std::true_type {};
template <class O, class = void>
struct has_allocate : std::false_type {};
template <class O>
struct has_allocate<
    O, std::enable_if_t<std::is_convertible_v<decltype(O::allocate(std::declval<Element&>())), O*>>>
    : std::true_type {};
}  // namespace attributed_set

template <class Object, class Attribute>
class AttributedSetX : public Context {
 public:
  typedef typename UiList<Object>::cursor_t cursor_t;

  // One object with its attribute and its link in the set's list. Making or
  // copying an association takes a reference on the attribute, then on the
  // object; destroying one releases them in the same order.
  class AttributedAssociationX {
   public:
    AttributedAssociationX(Object& o, Attribute& a) : _object(&o), _attribute(&a), _listPtr(nullptr) {
      _attribute->get_ref(__PRETTY_FUNCTION__);
      _object->get_ref(__PRETTY_FUNCTION__);
    }
    AttributedAssociationX(const AttributedAssociationX& other)
        : _object(other._object), _attribute(other._attribute), _listPtr(other._listPtr) {
      _attribute->get_ref(__PRETTY_FUNCTION__);
      _object->get_ref(__PRETTY_FUNCTION__);
    }
    // Takes the new references before it drops the old ones, so that the
    // counts stay right whatever replaces what.
    AttributedAssociationX& operator=(const AttributedAssociationX& other) {
      if (this == &other) return *this;
      other._attribute->get_ref(__PRETTY_FUNCTION__);
      other._object->get_ref(__PRETTY_FUNCTION__);
      Attribute* old_attribute = _attribute;
      Object* old_object = _object;
      _object = other._object;
      _attribute = other._attribute;
      _listPtr = other._listPtr;
      old_attribute->rel_ref(__PRETTY_FUNCTION__);
      old_object->rel_ref(__PRETTY_FUNCTION__);
      return *this;
    }
    ~AttributedAssociationX() {
      _attribute->rel_ref(__PRETTY_FUNCTION__);
      _object->rel_ref(__PRETTY_FUNCTION__);
      _listPtr = nullptr;
    }

    Object* _object;
    Attribute* _attribute;
    UiLink<Object>* _listPtr;
  };

  typedef Hashtable<string, AttributedAssociationX, hashfunction<string>, keyNameEquals<string>> AttrHash;

  AttributedSetX() : _attrHash(19), locate(1) {}
  ~AttributedSetX() override { clearList(); }

  // Pairs o with a (a new default attribute when a is null) at the head of
  // the list. 1 when added; 0 when o's key is present: c is then on the
  // object already listed under it and the set is unchanged.
  int insert_first(Object& o, Attribute* a, cursor_t& c) { return add(o, a, true, c); }
  // Pairs o with a new default attribute at the tail; answers as insert_first.
  int insert_last(Object& o, cursor_t& c) { return add(o, nullptr, false, c); }
  // Pairs o with a (a new default attribute when a is null) at the tail;
  // answers as insert_first.
  int insert_last(Object& o, Attribute* a, cursor_t& c) { return add(o, a, false, c); }

  // 1 and c on the link of the object listed under o's key, else 0.
  int find(Object& o, cursor_t& c) {
    AttributedAssociationX* a = _attrHash.find(attributed_set::take_table_key(o.key()));
    if (!a) return 0;
    c = a->_listPtr;
    return 1;
  }
  // The attribute paired with o's key, or null. The set keeps its reference.
  Attribute* attribute(Object& o, cursor_t&) {
    AttributedAssociationX* a = _attrHash.find(attributed_set::take_table_key(o.key()));
    return a ? a->_attribute : nullptr;
  }
  // The attribute of the object at link c; null for a null cursor or link
  // element, or an object the set does not hold.
  Attribute* attribute(cursor_t& c) {
    if (!c || !c->elem) return nullptr;
    AttributedAssociationX* a = association_of(c->elem);
    return a ? a->_attribute : nullptr;
  }

  // Empties the set, releasing every object and attribute. The table keeps
  // its bucket count.
  void clearList() {
    _attrUiList.destroy();
    _attrHash.clear();
  }

  int size() const { return _attrUiList.size(); }
  // The objects in order, for walking with a cursor (next(c)). Changing the
  // list directly breaks the set.
  UiList<Object>& attrUiList() { return _attrUiList; }
  const AttrHash& attrHash() const { return _attrHash; }

  using Context::fetch;
  // CV_VarAttributedListLocate: a new integer element holding locate, which
  // the caller releases. Any other identifier: two messages and null.
  Element* fetch(CV_Specification s) override {
    if (s == CV_VarAttributedListLocate) return Element::allocate_int(locate);
    attributed_set::report_unknown_fetch(__PRETTY_FUNCTION__, s);
    return nullptr;
  }
  // CV_VarAttributedListLocate sets locate from the element's integer; other
  // identifiers are ignored. The element is released; always 1.
  int insert(CV_Specification s, Element* e) override {
    if (s == CV_VarAttributedListLocate && e) e->to_int(locate);
    release_element(e);
    return 1;
  }

  // The full form. A decode restores the stream's refresh mode afterwards, so
  // a set read inside another object leaves the enclosing decoding's mode.
  int route(CvStream& s) override {
    if (!s.decoding()) return Context::route(s);
    NetRecordStream::refresh_values saved = s.refreshRoute();
    int rc = Context::route(s);
    s.refreshRoute(saved);
    return rc;
  }

  int encode(CvStream& s) override {
    int setting = s.routeListLocate();
    if (!attributed_set::route_id(s, CV_VarAttributedListLocate) ||
        !attributed_set::route_int_element(s, setting == 2 ? locate : setting))
      return 0;
    if (!attributed_set::route_id(s, CV_VarAttributedListRefreshRoute) ||
        !attributed_set::route_int_element(s, s.refreshRoute()))
      return 0;
    int items = CV_VarAttributedListItems;
    s.route(items);  // a failed write shows in what follows
    cursor_t c = nullptr;
    for (Object* o = _attrUiList.next(c); o; o = _attrUiList.next(c)) {
      if (!o->enableRoute()) continue;
      AttributedAssociationX* a = association_or_abort(o, __PRETTY_FUNCTION__);
      Element* key = o->key();
      int ok = s.route(key);
      release_element(key);
      if (!ok) return 0;
      Element* body = o;
      if (!s.route(body)) return 0;
      Element* attr = a->_attribute;
      if (!s.route(attr)) return 0;
    }
    return attributed_set::route_end_marker(s);
  }

  int decode(CV_Specification id, CvStream& s) override {
    if (id == CV_VarAttributedListRefreshRoute) return decode_refresh(s);
    if (id == CV_VarAttributedListItems) return decode_items(s);
    int rc = Context::decode(id, s);
    if (!rc) dprintfx(D_ALWAYS, "ASX_decode: Failed to decode %s\n", specification_name(id));
    return rc;
  }

  int routeFastPath(CvStream& s) override {
    if (s.encoding()) return encodeFastPath(s);
    if (s.decoding()) return decodeFastPath(s);
    return 0;
  }

  int encodeFastPath(CvStream& s) {
    int setting = s.routeListLocate();
    int loc = setting == 0 ? 0 : (setting == 2 ? locate : 1);
    int mode = s.refreshRoute();
    if (!s.route(loc) || !s.route(mode)) return 0;
    cursor_t c = nullptr;
    for (Object* o = _attrUiList.next(c); o; o = _attrUiList.next(c)) {
      if (!o->enableRoute()) continue;
      AttributedAssociationX* a = association_or_abort(o, __PRETTY_FUNCTION__);
      Element* key = o->key();
      int ok = s.route(key);
      release_element(key);
      if (!ok) return 0;
      int type = o->sub_type();
      if (!s.route(type) || !o->routeFastPath(s) || !a->_attribute->routeFastPath(s)) return 0;
    }
    return attributed_set::route_end_marker(s);
  }

  int decodeFastPath(CvStream& s) {
    if (!s.route(locate)) {
      dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode locate\n");
      return 0;
    }
    int mode = 0;
    if (!s.route(mode)) {
      dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode refreshRoute\n");
      return 0;
    }
    s.refreshRoute(mode);
    if (mode == NetRecordStream::CLEAR_LIST) clearList();
    for (;;) {
      Element* key = nullptr;
      if (!Element::route_decode(s, key)) {
        dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode key\n");
        return 0;
      }
      // The sender never writes "no element" here; take it as the end rather
      // than reading on from a key that is not there.
      if (!key) return 1;
      if (key->sub_type() == CV_StringType && attributed_set::has_end_text(key)) {
        release_element(key);
        return 1;
      }
      int type = 0;
      if (!s.route(type)) {
        dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode type\n");
        release_element(key);
        return 0;
      }
      Target t;
      if (!choose_target(s, key, mode, t)) {
        dprintfx(D_ALWAYS, "ASX_decodeFastPath: Unable to locate object with key %s\n",
                 attributed_set::element_text(key).c_str());
        release_element(key);
        return 0;
      }
      int ok = t.object->routeFastPath(s);
      t.drop_scratch_object();
      if (!ok) {
        dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode object\n");
        t.drop_scratch_attribute();
        release_element(key);
        return 0;
      }
      ok = t.attribute->routeFastPath(s);
      t.drop_scratch_attribute();
      release_element(key);
      if (!ok) {
        dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode attribute\n");
        return 0;
      }
    }
  }

 protected:
  AttrHash _attrHash;
  UiList<Object> _attrUiList;

 public:
  // Nonzero: objects met while decoding that the set does not hold are looked
  // up among the process's known objects (Object::locate); 0: they are made
  // new (Object::allocate) where the class can.
  int locate;

 private:
  // Where one received item is read: an object of the set with its attribute,
  // or throw-away objects (scratch) for an item that is only to be consumed.
  struct Target {
    Object* object = nullptr;
    Attribute* attribute = nullptr;
    bool scratch = false;
    void drop_scratch_object() {
      if (!scratch) return;
      delete object;
      object = nullptr;
    }
    void drop_scratch_attribute() {
      if (!scratch) return;
      delete attribute;
      attribute = nullptr;
    }
    ~Target() {
      drop_scratch_object();
      drop_scratch_attribute();
    }
  };

  int add(Object& o, Attribute* given, bool at_head, cursor_t& c) {
    string key = attributed_set::take_table_key(o.key());
    int added;
    {
      // The temporary's references keep o and the attribute alive across the
      // insert; the table's copy holds its own.
      AttributedAssociationX temporary(o, given ? *given : *new Attribute);
      added = _attrHash.insert(key, temporary, 0);
      if (!added) c = _attrHash.find(key)->_listPtr;
    }
    if (!added) return 0;
    if (at_head)
      _attrUiList.insert_first(&o, c);
    else
      _attrUiList.insert_last(&o, c);
    _attrHash.find(key)->_listPtr = c;
    return 1;
  }

  // The association of o. An object whose key text changed after it was
  // added (a decoded body can rename it) is not under its key any more, so
  // the table is searched for it then.
  AttributedAssociationX* association_of(Object* o) {
    AttributedAssociationX* a = _attrHash.find(attributed_set::take_table_key(o->key()));
    if (a && a->_object == o) return a;
    for (auto& node : _attrHash)
      if (node._value._object == o) return &node._value;
    return nullptr;
  }

  // A listed object without an association is an internal error.
  AttributedAssociationX* association_or_abort(Object* o, const char* caller) {
    AttributedAssociationX* a = association_of(o);
    if (!a) {
      dprintfx(D_ALWAYS, "Calling abort() from %s:%d\n", caller, 0);
      abort();
    }
    return a;
  }

  static Object* locate_object(Element& key) {
    if constexpr (attributed_set::has_locate<Object>::value)
      return Object::locate(key);
    else
      return nullptr;
  }
  static Object* allocate_object(Element& key) {
    if constexpr (attributed_set::has_allocate<Object>::value)
      return Object::allocate(key);
    else
      return nullptr;
  }

  // Picks where the item under key is read (both forms); 0 when an unknown
  // key can be neither located nor made (a stream that makesUnlocated()
  // makes what it cannot locate).
  int choose_target(CvStream& s, Element* key, int mode, Target& t) {
    if (mode == NetRecordStream::UPDATE_OR_APPEND || mode == NetRecordStream::UPDATE_ONLY) {
      AttributedAssociationX* a = _attrHash.find(attributed_set::table_key(key));
      if (a && a->_object->matches(key)) {
        t.object = a->_object;
        t.attribute = a->_attribute;
        return 1;
      }
    }
    if (mode == NetRecordStream::UPDATE_ONLY) {
      t.scratch = true;
      t.object = new Object;
      t.attribute = new Attribute;
      return 1;
    }
    bool located = locate != 0;
    Object* o = located ? locate_object(*key) : allocate_object(*key);
    if (!o && located && s.makesUnlocated()) {
      // Made like an object of a set that does not locate: no reference
      // handed over.
      o = allocate_object(*key);
      located = false;
    }
    if (!o) return 0;
    // Taken before the insert: an unheld duplicate is freed by it.
    string own_key = attributed_set::take_table_key(o->key());
    cursor_t c = nullptr;
    insert_last(*o, c);
    // The set keeps its own reference (or the object already listed under
    // the key, when o is a duplicate of it).
    if (located) o->rel_ref(__PRETTY_FUNCTION__);
    AttributedAssociationX* a = _attrHash.find(own_key);
    if (!a) return 0;
    t.object = a->_object;
    t.attribute = a->_attribute;
    return 1;
  }

  int decode_refresh(CvStream& s) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    int mode = 0;
    // A refresh field without an integer is malformed: nothing is emptied.
    int ok = e && e->to_int(mode);
    release_element(e);
    if (!ok) return 0;
    s.refreshRoute(mode);
    if (mode == NetRecordStream::CLEAR_LIST) clearList();
    return 1;
  }

  int decode_items(CvStream& s) {
    Element* key = nullptr;
    if (!Element::route_decode(s, key)) return 0;
    int mode = s.refreshRoute();
    while (key) {
      if (key->type() == CV_StringType && attributed_set::has_end_text(key)) {
        release_element(key);
        return 1;
      }
      Target t;
      if (!choose_target(s, key, mode, t)) {
        release_element(key);
        return 0;
      }
      Element* body = t.object;
      if (!Element::route_decode(s, body)) {
        dprintfx(D_ALWAYS, "ASX_decode: Failed to decode object\n");
        release_element(key);
        return 0;
      }
      Element* attr = t.attribute;
      if (!Element::route_decode(s, attr)) {
        dprintfx(D_ALWAYS, "ASX_decode: Failed to decode attribute\n");
        release_element(key);
        return 0;
      }
      release_element(key);
      key = nullptr;
      if (!Element::route_decode(s, key)) {
        dprintfx(D_ALWAYS, "ASX_decode: Failed to decode key\n");
        return 0;
      }
    }
    return 1;
  }
};
