#include "sdo/Context.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "sdo/CvStream.h"
#include "sdo/DecodedValue.h"
#include "sdo/FieldView.h"
#include "util/Debug.h"

namespace {
// Codes below kDirectCodes are looked up in an array of atomic makers, so
// that making an object takes no lock; a maker is stored before it can be
// loaded (release/acquire). Other codes live in a map under a mutex.
constexpr int kDirectCodes = 256;
using Maker = Context* (*)();
std::atomic<Maker> g_direct[kDirectCodes];

std::mutex& factory_lock() {
  static std::mutex m;
  return m;
}
std::unordered_map<int, Maker>& factory() {
  static std::unordered_map<int, Maker> f;
  return f;
}
}  // namespace

Context::~Context() = default;

int Context::route(CvStream& s) {
  if (s.encoding()) {
    if (!encode(s)) return 0;
    int end = CV_SpecificationEnd;
    return s.route(end);
  }
  if (!s.decoding()) return 1;
  if (s.depth >= CvStream::maxDepth()) return 0;
  ++s.depth;
  // Under a view that names this class, the fields it leaves out are read
  // past, not decoded.
  const FieldView::Fields* wanted = s.view ? s.view->of(sub_type()) : nullptr;
  int ok = 1;
  for (;;) {
    int id = 0;
    if (!s.route(id)) {
      ok = 0;
      break;
    }
    if (id == CV_SpecificationEnd) break;
    if (wanted && !wanted->wants(id)) {
      if (!s.view->pass_over(s)) {
        ok = 0;
        break;
      }
      continue;
    }
    if (!decode(id, s)) {
      ok = 0;
      break;
    }
  }
  --s.depth;
  return ok;
}

int Context::encode(CvStream&) { return 1; }

// A plain value is read onto the stack: insert copies what it takes from
// it, and its release leaves it alone.
int Context::decode(CV_Specification id, CvStream& s) {
  DecodedValue value;
  if (!value.route(s)) return 0;
  return insert(id, value.element());
}

Element* Context::fetch(CV_Specification) { return nullptr; }

Element* Context::fetch(const char* name) {
  CV_Specification id = specification_by_name(name);
  return id ? fetch(id) : nullptr;
}

int Context::insert(CV_Specification id, Element* value) {
  int rc = do_insert(id, value);
  release_element(value);
  return rc;
}

int Context::do_insert(CV_Specification, Element*) { return 1; }

// The count is atomic and takes no framework lock, so a reference may be
// taken or dropped while a plain mutex is held without waiting for the
// thread control.
int Context::get_ref(const char*) { return ++ref_count_; }

int Context::rel_ref(const char*) {
  int n = --ref_count_;
  if (n < 0) abort();
  if (n == 0) delete this;
  return n;
}

int Context::display_ref() { return ref_count_; }

int Context::route_variable(CvStream& s, CV_Specification id) {
  Element* e = fetch(id);
  if (!e) return 0;
  int spec = id;
  int rc = s.route(spec) && s.route(e);
  release_element(e);
  return rc;
}

Context* Context::allocate_context(int type) {
  Maker make = nullptr;
  if (type >= 0 && type < kDirectCodes) {
    make = g_direct[type].load(std::memory_order_acquire);
  } else {
    std::lock_guard<std::mutex> g(factory_lock());
    auto it = factory().find(type);
    if (it != factory().end()) make = it->second;
  }
  if (!make && type == CV_ContextType) return new Context;
  return make ? make() : nullptr;
}

void Context::register_context(int type, Context* (*make)()) {
  if (type >= 0 && type < kDirectCodes) {
    g_direct[type].store(make, std::memory_order_release);
    return;
  }
  std::lock_guard<std::mutex> g(factory_lock());
  factory()[type] = make;
}

void release_element(Element* e) {
  if (!e) return;
  if (e->type() == CV_ContextType) {
    auto* c = static_cast<Context*>(e);
    if (c->display_ref() == 0) delete c;
    return;
  }
  e->deallocate();
}
