/*
 * Recognises and builds the names of a job's spool files. parse moves one cursor along the name:
 * skip and number advance it past what they match, so the order of their calls is the grammar.
 * missingExecutable looks for the names that executable builds.
 */
#include "JobSpoolFiles.h"

#include <sys/stat.h>

#include <climits>
#include <cstring>

#include "job/Job.h"

namespace {
// Reads the decimal number at p (at least min_digits digits, no sign) into
// value and moves p past it; false when there is none or it overflows int.
bool number(const char*& p, int min_digits, int& value) {
  long long v = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v below about ten times INT_MAX, so the long long itself
    // cannot overflow.
    if (v > INT_MAX) return false;
  }
  value = static_cast<int>(v);
  return digits >= min_digits;
}

bool skip(const char*& p, const char* text) {
  size_t n = strlen(text);
  if (strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}
}  // namespace

bool JobSpoolFiles::parse(const char* base, Name& name) {
  // Filled aside and copied out only on success, so a rejected name leaves the caller's value
  // unchanged.
  Name n;
  const char* p = base;
  // Six digits is a minimum, since %06d pads but does not cut: job1234567.jcf is accepted,
  // job123.jcf is not.
  if (!p || !skip(p, "job") || !number(p, 6, n.key)) return false;
  if (skip(p, ".jcf")) {
    n.kind = JCF;
  } else if (skip(p, ".ickpt.")) {
    n.kind = EXECUTABLE;
    if (!number(p, 1, n.index)) return false;
  } else if (skip(p, ".ckpt.")) {
    n.kind = CHECKPOINT;
    if (!number(p, 1, n.index)) return false;
  } else {
    return false;
  }
  // For example, job000012.ckpt.3.tmp gives key 12, CHECKPOINT, index 3 and temporary.
  n.temporary = skip(p, ".tmp");
  if (*p) return false;
  name = n;
  return true;
}

string JobSpoolFiles::executable(const string& spool_dir, int key, int index) {
  return string::format("%s/job%06d.ickpt.%d", spool_dir.c_str(), key, index);
}

int JobSpoolFiles::missingExecutable(const string& spool_dir, const Job& job) {
  for (int i = 0; i < job.executables().size(); ++i) {
    struct stat st;
    // A stat that fails for whatever reason counts as missing, and so does a directory of that
    // name.
    if (stat(executable(spool_dir, job.queueKey(), i).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return i;
  }
  return -1;
}
