// Table-driven routing of a model class's plain fields (ints, 64-bit ints and
// times, doubles, texts, text and int lists). A class lists its fields once
// as Field<T> entries; encode, do_insert and fetch then walk the table, so a
// field added to the table travels, decodes and can be fetched by name.
//
// put_fields writes each field as its identifier and one framed element and
// traces every routed field under D_ROUTE ("%s: Routed %s (%ld) in %s\n"); a
// failed write is reported (catalogue set 32, number 2) and ends the walk.
// take_field answers -1 for an identifier the table does not hold, 0 for an
// element that carries no value of the field's type (a corrupt record: the
// member is left alone) and 1 when the member took the value. An int field
// that holds an enumeration gives its first and last values: a value outside
// them is a corrupt record too, since the member is read back as the
// enumeration.
// Keeps no state but a per-thread look-up hint; the caller serialises access
// to the object.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "sdo/Context.h"
#include "sdo/FieldIdentifiers.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldRoute.h"
#include "util/Debug.h"
#include "util/SimpleVector.h"
#include "util/String.h"

namespace model {

template <class T>
using Member =
    std::variant<int T::*, int64_t T::*, double T::*, string T::*, Vector<string> T::*, Vector<int> T::*>;

template <class T>
struct Field {
  CV_Specification id;
  const char* name;
  Member<T> member;
  // The values an int field may take (the enumeration's first and last).
  int lo = INT_MIN;
  int hi = INT_MAX;
};

// The trace of one routed field, or the catalogued failure.
void report_route(int ok, CV_Specification id, const char* function);

template <class T>
int put_one(CvStream& s, T& o, const Field<T>& f) {
  struct Put {
    CvStream& s;
    T& o;
    CV_Specification id;
    int operator()(int T::*m) { return put_int(s, id, o.*m); }
    int operator()(int64_t T::*m) { return put_int64(s, id, o.*m); }
    int operator()(double T::*m) { return put_field(s, id, Element::allocate_float(o.*m)); }
    int operator()(string T::*m) { return put_string(s, id, o.*m); }
    int operator()(Vector<string> T::*m) { return put_strings(s, id, o.*m); }
    int operator()(Vector<int> T::*m) { return put_ints(s, id, o.*m); }
  };
  return std::visit(Put{s, o, f.id}, f.member);
}

template <class T>
int put_fields(CvStream& s, T& o, const Field<T>* table, int n, const char* function) {
  bool trace = dprintf_flag_is_set(D_ROUTE);
  for (int i = 0; i < n; ++i) {
    int ok = put_one(s, o, table[i]);
    if (!ok || trace) report_route(ok, table[i].id, function);
    if (!ok) return 0;
  }
  return 1;
}

// A record's fields arrive in the order of its table, so each thread keeps
// the last field it found of each class as a hint: the next look-up tries
// the field after it first (tables are static, so the hint never dangles).
template <class T>
const Field<T>* find_field(const Field<T>* table, int n, CV_Specification id) {
  thread_local const Field<T>* last = nullptr;
  std::less<const Field<T>*> before;
  if (last && !before(last, table) && before(last, table + n)) {
    const Field<T>* next = last + 1;
    if (next != table + n && next->id == id) return last = next;
    if (last->id == id) return last;
  }
  for (int i = 0; i < n; ++i)
    if (table[i].id == id) return last = &table[i];
  return nullptr;
}

template <class T>
int take_field(T& o, const Field<T>* table, int n, CV_Specification id, Element* e) {
  const Field<T>* f = find_field(table, n, id);
  if (!f) return -1;
  struct Take {
    T& o;
    Element* e;
    const Field<T>& f;
    int operator()(int T::*m) {
      int v = 0;
      if (!take_int(e, v) || v < f.lo || v > f.hi) return 0;
      o.*m = v;
      return 1;
    }
    int operator()(int64_t T::*m) { return take_int64(e, o.*m); }
    int operator()(double T::*m) { return e ? e->to_float(o.*m) : 0; }
    int operator()(string T::*m) { return take_string(e, o.*m); }
    int operator()(Vector<string> T::*m) { return take_strings(e, o.*m); }
    int operator()(Vector<int> T::*m) { return take_ints(e, o.*m); }
  };
  return std::visit(Take{o, e, *f}, f->member) ? 1 : 0;
}

// A new element holding the field's value, or null for an identifier the
// table does not hold. The caller releases the element.
template <class T>
Element* fetch_field(T& o, const Field<T>* table, int n, CV_Specification id) {
  const Field<T>* f = find_field(table, n, id);
  if (!f) return nullptr;
  struct Make {
    T& o;
    Element* operator()(int T::*m) { return Element::allocate_int(o.*m); }
    Element* operator()(int64_t T::*m) { return Element::allocate_int64(o.*m); }
    Element* operator()(double T::*m) { return Element::allocate_float(o.*m); }
    Element* operator()(string T::*m) { return Element::allocate_string(o.*m); }
    Element* operator()(Vector<string> T::*m) { return make_strings(o.*m); }
    Element* operator()(Vector<int> T::*m) { return make_ints(o.*m); }
  };
  return std::visit(Make{o}, f->member);
}

template <class T>
void register_field_names(const Field<T>* table, int n) {
  std::vector<SpecificationName> names;
  names.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) names.push_back({table[i].id, table[i].name});
  register_specification_names(names.data(), n);
}

// Member objects travel as an identifier followed by the framed object;
// decoding reads into the member in place (the type code on the wire must be
// the member's own).
int put_object(CvStream& s, CV_Specification id, Element& member, const char* function);

// A list of reference-counted objects travels as one array element of framed
// objects, so a receiver that does not know the field can skip it.
template <class O>
int put_objects(CvStream& s, CV_Specification id, Vector<O*>& items, const char* function) {
  auto* a = new ArrayElement;
  for (int i = 0; i < items.size(); ++i)
    if (items[i]) a->append(items[i]);
  int spec = id;
  Element* e = a;
  int ok = s.route(spec) && s.route(e);
  // The array hands its items to release_element, which deletes only an
  // object nobody holds; every listed object holds the list's reference.
  a->deallocate();
  if (!ok || dprintf_flag_is_set(D_ROUTE)) report_route(ok, id, function);
  return ok;
}

// Replaces items by the objects of a received array, taking one reference on
// each new object before dropping the old ones. 0, with items unchanged, when
// the element is not an array of O objects.
template <class O>
int take_objects(Element* e, Vector<O*>& items, const char* label) {
  if (!e || e->type() != CV_ArrayType) return 0;
  auto* a = static_cast<ArrayElement*>(e);
  Vector<O*> fresh(0, 5);
  for (int i = 0; i < a->count(); ++i) {
    O* o = dynamic_cast<O*>(a->at(i));
    if (!o) return 0;
    fresh[i] = o;
  }
  for (int i = 0; i < fresh.size(); ++i) fresh[i]->get_ref(label);
  for (int i = 0; i < items.size(); ++i)
    if (items[i]) items[i]->rel_ref(label);
  items = fresh;
  return 1;
}

template <class O>
Element* make_objects(Vector<O*>& items) {
  // Releasing the fetched array leaves the objects alone: each is held by
  // the list it came from.
  auto* a = new ArrayElement;
  for (int i = 0; i < items.size(); ++i)
    if (items[i]) a->append(items[i]);
  return a;
}

// Drops the references a list holds and empties it.
template <class O>
void release_objects(Vector<O*>& items, const char* label) {
  for (int i = 0; i < items.size(); ++i)
    if (items[i]) items[i]->rel_ref(label);
  items.clear();
}

}  // namespace model
