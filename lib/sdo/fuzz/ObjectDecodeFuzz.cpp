// Fuzz target: the object decoder must take any byte sequence off a record
// stream without crashing, leaking or reading past what it was given, and
// whatever a failed decoding leaves behind must still be safe to use; the
// same holds for a decoding that reads fields past under a field view.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/FieldView.h"
#include "util/SimpleVector.h"

namespace {

// Uses a vector the way its holders do after a decoding, failed or not:
// every element read, a copy, an append, and an index past the end.
template <class T>
void exercise(Vector<T>& v, const T& extra) {
  for (int i = 0; i < v.size(); ++i) {
    T copy = v[i];
    (void)copy;
  }
  Vector<T> copy(v);
  copy = v;
  v.insert(extra);
  v[v.size()] = extra;
}

// Vectors of every element kind that travels, routed in turn until one fails.
// The Element* vector owns nothing, so its elements are released here.
void decode_vectors(CvStream& s) {
  Vector<string> names(0, 5);
  Vector<int> numbers(0, 5);
  Vector<unsigned int> flags(0, 5);
  Vector<Element*> elements(0, 5);
  Vector<Vector<string>> lists(0, 5);
  if (s.route(names) && s.route(numbers) && s.route(flags) && s.route(elements)) s.route(lists);
  exercise(names, string("x"));
  exercise(numbers, 1);
  exercise(flags, 1u);
  for (int i = 0; i < elements.size(); ++i) release_element(elements[i]);
  elements.clear();
  exercise(elements, static_cast<Element*>(nullptr));
  exercise(lists, Vector<string>(0, 5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    // Elements until the input runs out or stops making sense, then vectors
    // from wherever the elements left the stream.
    CvStream s(new BufferFileDesc(bytes));
    s.decode();
    for (int i = 0; i < 64; ++i) {
      Element* e = nullptr;
      if (!Element::route_decode(s, e)) break;
      release_element(e);
    }
    decode_vectors(s);
  }
  {
    CvStream s(new BufferFileDesc(bytes));
    s.decode();
    decode_vectors(s);
  }
  {
    // The same elements read under a view that leaves out every field of a
    // plain object, so that each one is read past, lists and sets included.
    static const FieldView view = [] {
      FieldView v;
      v.want(CV_ContextType, {});
      return v;
    }();
    CvStream s(new BufferFileDesc(bytes));
    s.decode();
    s.view = &view;
    for (int i = 0; i < 64; ++i) {
      Element* e = nullptr;
      if (!Element::route_decode(s, e)) break;
      release_element(e);
    }
  }
  return 0;
}
