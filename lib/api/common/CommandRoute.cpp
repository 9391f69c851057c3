/*
 * Carries unsigned vectors and reference-counted Context objects between members and elements or
 * the stream. The put functions write a field, the take functions check a received element before
 * they change the member, and hold_context swaps the reference of a single held member.
 * HeldContextList does this for many objects: append takes a reference on each and clear gives it
 * back.
 */
#include "api/common/CommandRoute.h"

#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldRoute.h"

Element* make_uints(const Vector<unsigned int>& v) {
  auto* a = new ArrayElement;
  auto& items = const_cast<Vector<unsigned int>&>(v);
  for (int i = 0; i < v.size(); ++i) a->append(Element::allocate_int(static_cast<int>(items[i])));
  return a;
}

int put_uints(CvStream& s, CV_Specification id, const Vector<unsigned int>& v) {
  return put_field(s, id, make_uints(v));
}

int take_uints(Element* e, Vector<unsigned int>& v) {
  Vector<int> words(0, 5);
  if (!take_ints(e, words)) return 0;
  Vector<unsigned int> out(0, 5);
  // The cast restores the bits: 0xFFFFFFFF travels as -1 and comes back whole. v is assigned only
  // after take_ints has succeeded.
  for (int i = 0; i < words.size(); ++i) out[i] = static_cast<unsigned int>(words[i]);
  v = out;
  return 1;
}

void hold_context(Context*& held, Context* c, const char* label) {
  // When held is already c with one reference, the count goes 1, 2, 1; releasing first would bring
  // it to 0.
  if (c) c->get_ref(label);
  Context* old = held;
  held = c;
  if (old) old->rel_ref(label);
}

void drop_context(Context*& held, const char* label) {
  hold_context(held, nullptr, label);
}

int put_context(CvStream& s, CV_Specification id, Context* c) {
  if (!c) return 1;
  int spec = id;
  Element* e = c;
  return s.route(spec) && s.route(e);
}

int take_context(Element* e, int code, Context*& held, const char* label) {
  auto* c = dynamic_cast<Context*>(e);
  if (!c || (code && c->sub_type() != code)) return 0;
  hold_context(held, c, label);
  return 1;
}

void HeldContextList::append(Context* c, const char* label) {
  if (!c) return;
  c->get_ref(label);
  items_.insert(c);
}

void HeldContextList::clear() {
  for (int i = 0; i < items_.size(); ++i)
    if (items_[i]) items_[i]->rel_ref(nullptr);
  items_.clear();
}

Element* HeldContextList::make() {
  auto* a = new ArrayElement;
  for (int i = 0; i < items_.size(); ++i) a->append(items_[i]);
  return a;
}

int HeldContextList::put(CvStream& s, CV_Specification id) {
  return put_field(s, id, make());
}

int HeldContextList::take(Element* e, int code, const char* label) {
  if (!e || e->type() != CV_ArrayType) return 0;
  auto* a = static_cast<ArrayElement*>(e);
  // All items are checked before clear runs: a wrong second item of three leaves the old list
  // whole. The static_cast below relies on this pass.
  for (int i = 0; i < a->count(); ++i) {
    auto* c = dynamic_cast<Context*>(a->at(i));
    if (!c || (code && c->sub_type() != code)) return 0;
  }
  clear();
  for (int i = 0; i < a->count(); ++i) append(static_cast<Context*>(a->at(i)), label);
  return 1;
}
