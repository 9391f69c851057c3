/*
 * Gathers the steps of list routing that need no element class, so ContextList instantiations
 * share them: encoders write identifiers, settings and the closing marker through these functions,
 * and decoders recognise that marker with them.
 */
#include "sdo/ContextList.h"

#include <cstdio>

#include "util/Debug.h"
#include "util/String.h"

namespace context_list {

int is_end_marker(Element* e) {
  if (e->type() == CV_StringType) return static_cast<StringElement*>(e)->value == ENDOFCONTEXTLIST;
  string text;
  e->to_string(text);
  return text == ENDOFCONTEXTLIST;
}

int route_id(CvStream& s, int id) {
  return s.route(id);
}

int route_int_element(CvStream& s, int value) {
  Element* e = Element::allocate_int(value);
  int rc = s.route(e);
  release_element(e);
  return rc;
}

int route_end_marker(CvStream& s) {
  // The element exists only for this write, so it is released whether or not routing succeeded.
  Element* e = Element::allocate_string(ENDOFCONTEXTLIST);
  int rc = s.route(e);
  release_element(e);
  return rc;
}

int setting_value(int setting, int own) {
  // With own at 5, setting 2 sends 5, setting 1 sends 1 and setting 0 sends 0.
  if (setting == 0) return 0;
  return setting == 2 ? own : 1;
}

void report_route(int ok, CV_Specification id, const char* function) {
  if (ok)
    dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
             static_cast<long>(id), function);
  else
    dprintfx(D_CATALOG | D_ALWAYS, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
             specification_name(id), static_cast<long>(id), function);
}

void report_unknown_fetch(CV_Specification id) {
  dprintfx(D_CATALOG | D_ALWAYS, 33, 8, "%s: 2539-591 %s (%d) not recognized by fetch()\n", dprintf_command(),
           specification_name(id), id);
}

void report_unknown_insert(CV_Specification id, const char* function) {
  // Unlike an unknown fetch, this also reaches stderr, and only there is the calling function
  // named.
  fprintf(stderr, "%s(%d) not recognized by %s\n", specification_name(id), id, function);
  fflush(stderr);
  dprintfx(D_CATALOG | D_ALWAYS, 33, 9, "%s: 2539-592 %s (%d) not recognized by insert()\n",
           dprintf_command(), specification_name(id), id);
}

}  // namespace context_list
