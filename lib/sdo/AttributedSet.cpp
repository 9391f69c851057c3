/*
 * Helpers of AttributedSetX that do not depend on its template types: they turn key elements into
 * table keys, write integers and the end marker as routed elements, and report unknown fetches.
 * take_table_key consumes its element, so it suits a fresh key(); table_key leaves a received key
 * usable for later steps.
 */
#include "sdo/AttributedSet.h"

#include <cctype>
#include <string>

#include "sdo/Element.h"
#include "util/String.h"

namespace attributed_set {

string element_text(Element* e) {
  string text;
  if (e) e->to_string(text);
  return text;
}

string table_key(Element* key) {
  string text = element_text(key);
  std::string folded(text.c_str(), static_cast<size_t>(text.length()));
  // Goes through unsigned char because tolower is undefined for negative values other than EOF,
  // which a plain char above 127 can become.
  for (char& c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return string(folded.c_str(), static_cast<int>(folded.size()));
}

string take_table_key(Element* key) {
  string text = table_key(key);
  release_element(key);
  return text;
}

int has_end_text(Element* e) {
  return element_text(e) == kEndOfAttributedList;
}

int route_id(CvStream& s, int id) {
  return s.route(id);
}

int route_int_element(CvStream& s, int value) {
  Element* e = Element::allocate_int(value);
  // The result is kept so that the temporary element is deallocated whether or not the write
  // succeeds.
  int rc = s.route(e);
  e->deallocate();
  return rc;
}

int route_end_marker(CvStream& s) {
  Element* e = Element::allocate_string(kEndOfAttributedList);
  int rc = s.route(e);
  e->deallocate();
  return rc;
}

void report_unknown_fetch(const char* function, CV_Specification id) {
  const DebugFlags flags = 0x20082;
  dprintfx(flags, 32, 3, "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n", dprintf_command(),
           function, specification_name(id), static_cast<long>(id));
  dprintfx(flags, 32, 4, "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
           dprintf_command(), function, specification_name(id), static_cast<long>(id));
}

}  // namespace attributed_set
