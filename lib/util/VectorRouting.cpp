/*
 * Forwards the vector_route_ calls through one atomic pointer to a table of functions, which
 * install_vector_routing must have stored first. The GenericVector overload alone bypasses the
 * table.
 */
#include "util/VectorRouting.h"

#include <atomic>
#include <cstdlib>

#include "util/SimpleVector.h"

namespace {
// Constant-initialised, so that the installing file's static initialiser
// may run before or after this file's.
constinit std::atomic<const VectorRouting*> g_routing{nullptr};

const VectorRouting& routing() {
  const VectorRouting* r = g_routing.load();
  if (!r) std::abort();
  return *r;
}
}  // namespace

void install_vector_routing(const VectorRouting* r) {
  // Only the pointer is kept, and a later call replaces the earlier table.
  g_routing.store(r);
}

int vector_route_item(CvStream& s, int& v) { return routing().item_int(s, v); }
int vector_route_item(CvStream& s, unsigned int& v) { return routing().item_unsigned(s, v); }
int vector_route_item(CvStream& s, string& v) { return routing().item_string(s, v); }
int vector_route_item(CvStream& s, Element*& v) { return routing().item_element(s, v); }
// A vector held as an element routes itself, so nested vectors recurse through their own route.
int vector_route_item(CvStream& s, GenericVector& v) { return v.route(s); }
int vector_route_int(CvStream& s, int& v) { return routing().route_int(s, v); }
bool vector_route_decoding(CvStream& s) { return routing().decoding(s); }
unsigned vector_route_max_count() { return routing().max_count(); }
