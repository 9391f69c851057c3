// Fuzz target: the object decoder must take any byte sequence off a record
// stream without crashing, leaking or reading past what it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "util/SimpleVector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    CvStream s(new BufferFileDesc(bytes));
    s.decode();
    // Read elements until the input runs out or stops making sense.
    for (int i = 0; i < 64; ++i) {
      Element* e = nullptr;
      if (!Element::route_decode(s, e)) break;
      release_element(e);
    }
  }
  {
    CvStream s(new BufferFileDesc(bytes));
    s.decode();
    Vector<string> names(0, 5);
    Vector<int> numbers(0, 5);
    s.route(names);
    s.route(numbers);
  }
  return 0;
}
