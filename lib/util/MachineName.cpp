/*
 * Hands both names to strcasecmpx, whose result is returned unchanged.
 */
#include "util/MachineName.h"

#include "util/String.h"

int machine_name_compare(const char* a, const char* b) {
  return strcasecmpx(a, b);
}
