// Field helpers shared by the command parameter, reply, event and update
// objects, beyond those of sdo/FieldRoute.h: vectors of unsigned words, held
// references to nested objects, and lists of referenced objects.
//
// Ownership: a held object (a Context* member) carries one reference of its
// holder; hold_context takes the new reference before it drops the old one,
// so re-holding the same object keeps it alive. take_* helpers keep a
// received object only when it is a Context of the expected type code and
// answer 0 otherwise (the caller fails the decoding). Not thread-safe.
#pragma once

#include "sdo/Context.h"
#include "sdo/FieldIdentifiers.h"
#include "util/Ref.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvStream;

// Unsigned words travel as integer elements holding the same bits.
int put_uints(CvStream& s, CV_Specification id, const Vector<unsigned int>& v);
int take_uints(Element* e, Vector<unsigned int>& v);
Element* make_uints(const Vector<unsigned int>& v);

// Makes held refer to c (null clears it): one reference is taken on c, then
// the previous object's reference is released.
void hold_context(Context*& held, Context* c, const char* label);
// Releases the held object, if any, and clears the member.
void drop_context(Context*& held, const char* label);

// Writes id and the framed object; nothing at all when c is null, so an
// absent object is an absent field.
int put_context(CvStream& s, CV_Specification id, Context* c);
// Keeps a received object of type code `code` (any context when code is 0).
int take_context(Element* e, int code, Context*& held, const char* label);

// Typed form for members of a known class.
template <class T>
int take_typed(Element* e, T*& held, const char* label) {
  T* got = dynamic_cast<T*>(e);
  if (!got) return 0;
  Context* c = held;
  hold_context(c, got, label);
  held = static_cast<T*>(c);
  return 1;
}
// The same for a member held through Ref: the new reference is taken before
// the old one is released, both under label.
template <class T>
int take_typed(Element* e, Ref<T>& held, const char* label) {
  T* got = dynamic_cast<T*>(e);
  if (!got) return 0;
  Ref<T> old = std::move(held);
  held = Ref<T>(got, label);
  old.reset(label);
  return 1;
}

// A list of objects of one type code, each held with one reference. It
// travels as one array element of framed objects.
class HeldContextList {
 public:
  HeldContextList() = default;
  ~HeldContextList() { clear(); }
  HeldContextList(const HeldContextList&) = delete;
  HeldContextList& operator=(const HeldContextList&) = delete;

  // Takes one reference on c; null is ignored.
  void append(Context* c, const char* label);
  void clear();
  int count() const { return items_.size(); }
  Context* at(int i) { return (i >= 0 && i < items_.size()) ? items_[i] : nullptr; }

  int put(CvStream& s, CV_Specification id);
  // Replaces the list with the received array; every item must be an object
  // of type `code` (any context for 0), else nothing changes and 0 answers.
  int take(Element* e, int code, const char* label);
  // A new array element referring to the listed objects (for fetch).
  Element* make();

 private:
  Vector<Context*> items_{0, 5};
};
