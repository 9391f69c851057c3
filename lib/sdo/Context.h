// Context is the Element from which every object that travels between
// programs derives. It travels in the framework's full form as field
// identifier and value pairs closed by CV_SpecificationEnd: encode() writes
// the pairs, decode(id, stream) reads one value. It is reference counted
// (get_ref/rel_ref; the object is deleted when the count drops to 0 and a
// count below 0 aborts) and offers lock hooks that routing calls around it.
//
// A context made by the factory or by Element::route_decode starts with a
// count of 0: whoever keeps it takes a reference; release_element() deletes
// one that nobody holds.
#pragma once

#include <atomic>

#include "sdo/FieldIdentifiers.h"
#include "sdo/Element.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"

class NameRef;

class Context : public Element {
 public:
  Context() = default;
  ~Context() override;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Every context answers CV_ContextType, so that one call tells a context
  // from a plain value (release_element); sub_type() names the class.
  CV_Type type() const final { return CV_ContextType; }
  CV_Type sub_type() const override { return CV_ContextType; }
  void deallocate() override {}
  int route(CvStream& s) override;
  void clear() override {}

  using Element::type_name;
  virtual const char* type_name() const { return "Context"; }
  virtual int encode(CvStream& s);
  virtual int decode(CV_Specification id, CvStream& s);
  virtual Element* fetch(CV_Specification id);
  virtual Element* fetch(const char* name);
  // Takes a field's value and releases it. A plain value decoded by decode()
  // lives on the decoder's stack: insert and do_insert copy what they take
  // from it and never keep its pointer (an object is kept by a reference).
  virtual int insert(CV_Specification id, Element* value);
  virtual int do_insert(CV_Specification id, Element* value);
  virtual int verify_content() { return 1; }
  virtual void do_init() {}
  virtual int routeFastPath(CvStream&) { return 1; }
  virtual Element* fetch_reference(NameRef*) { return nullptr; }
  virtual int get_ref(const char* label);
  virtual int rel_ref(const char* label);
  virtual int display_ref();
  virtual void contextLock(CvStream*) {}
  virtual void contextReadLock(CvStream*) {}
  virtual void contextUnLock(CvStream*) {}

  // Writes id and the element fetch(id) gives; nonzero on success.
  int route_variable(CvStream& s, CV_Specification id);

  static Context* locate(Element&) { return nullptr; }
  static Context* allocate(Element&) { return nullptr; }

  // The object factory: a new object of a registered type code (count 0),
  // or null for an unknown code. Thread-safe: registering may go on while
  // other threads make objects, and making one of a code below 256 (every
  // code of CvType.h) takes no lock.
  static Context* allocate_context(int type);
  static void register_context(int type, Context* (*make)());

 protected:
  std::atomic<int> ref_count_{0};
};

// Releases an element handed out by allocate_*, fetch or route_decode: plain
// elements through deallocate(), a context only when nobody holds it.
void release_element(Element* e);

// Registers a context class with the factory at static-initialisation time.
struct ContextRegistrar {
  ContextRegistrar(int type, Context* (*make)()) { Context::register_context(type, make); }
};
