/*
 * Turns limits, island layouts and adapter requests into display text. A negative limit means
 * unlimited, while 0 is printed as a number. Absent requests and island counts of 0 or less give
 * an empty text.
 */
#include "CvqFormat.h"

#include <cinttypes>
#include <cstring>

#include "CvqRecords.h"

string FormatByteLimit(int64_t bytes) {
  if (bytes < 0) return "unlimited";
  return AbbreviatedByteFormat3(bytes) + string::format(" (%" PRId64 " bytes)", bytes);
}

string FormatUnitLimit(int64_t units) {
  if (units < 0) return "unlimited";
  return string::format("%" PRId64, units);
}

string& formatIslandTopology(int count, int size, string& text) {
  text = count > 0 ? string::format("%d islands of %d nodes", count, size) : string();
  return text;
}

string FormatAdapterReq(const _cvq_adapter_req* req) {
  if (!req) return string();
  static const char* sharing[] = {"shared", "step_shared", "not_shared"};
  // A sharing value outside 0 to 2 leaves its field empty instead of indexing past the table.
  const char* share = (req->sharing >= 0 && req->sharing <= 2) ? sharing[req->sharing] : "";
  return string::format("%s(%s,%s,%s,%d instances,%d)", req->name ? req->name : "",
                        req->comm ? req->comm : "", req->subsystem == 1 ? "US" : "IP", share, req->instances,
                        req->comm_level);
}

string StripBlanks(const char* text) {
  string s(text);
  return s.strip();
}
