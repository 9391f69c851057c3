/*
 * Tests a step id by plain substring search, so even "a..b" fails.
 */
#include "job/StepIdPath.h"

#include <cstring>

bool step_id_is_safe(const string& id) {
  if (id.empty()) return false;
  const char* s = id.c_str();
  return strchr(s, '/') == nullptr && strstr(s, "..") == nullptr;
}
