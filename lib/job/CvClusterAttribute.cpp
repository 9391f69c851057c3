/*
 * Counts the references to a cluster attribute, traces each change when both debug categories are
 * on, and destroys the object with its last reference.
 */
#include "job/CvClusterAttribute.h"

#include <cstdlib>

#include "util/Debug.h"

namespace {
// The category that, with the reference-count category, traces the counts.
constexpr DebugFlags kClusterAttributeCategory = 0x800000000ULL;

bool traced() {
  return dprintf_flag_is_set(D_REFCOUNT) && dprintf_flag_is_set(kClusterAttributeCategory);
}
}  // namespace

int CvClusterAttribute::get_ref(const char* label) {
  int n = ++ref_count_;
  if (traced())
    dprintfx(D_ALWAYS, "+REF(CVCLUSTERATTRIBUTE): count incremented to %d, label %s.\n", n,
             label ? label : "NULL");
  return n;
}

int CvClusterAttribute::rel_ref(const char* label) {
  // The new count is kept in n because the object may already be deleted when it is returned.
  int n = --ref_count_;
  if (traced())
    dprintfx(D_ALWAYS, "-REF(CVCLUSTERATTRIBUTE): count decremented to %d, label %s.\n", n,
             label ? label : "NULL");
  if (n < 0) abort();
  if (n == 0) delete this;
  return n;
}
