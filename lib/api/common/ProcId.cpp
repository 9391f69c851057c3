/*
 * Parses job and step ids from text and turns arrays of them into two lists of id texts, one for
 * whole jobs and one for steps. ConvertToProcId works from the right end, because host names may
 * hold dots too. The list builder sorts entries by proc into two TextList buffers and hands them
 * to the caller only when no append has failed; otherwise it frees both.
 */
#include "api/common/ProcId.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/LocalHost.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {

void no_memory() {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n", dprintf_command());
}

// A decimal number of [p, end): digits only, within int.
bool read_number(const char* p, const char* end, int* out) {
  if (p == end) return false;
  long long v = 0;
  for (; p < end; ++p) {
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v far below the long long limit: 2147483647 passes and
    // 2147483648 is refused, however many digits follow.
    if (v > INT_MAX) return false;
  }
  *out = static_cast<int>(v);
  return true;
}

bool is_number(const char* p, const char* end) {
  int ignored;
  return read_number(p, end, &ignored);
}

// A text list of 128 entries and its terminator, grown by 32 at a time.
struct TextList {
  char** rep = nullptr;
  int count = 0;
  int capacity = 0;

  bool start() {
    rep = static_cast<char**>(calloc(129, sizeof(char*)));
    capacity = 128;
    return rep != nullptr;
  }
  // Takes over text (malloc'd); false (text freed) when memory runs out.
  bool append(char* text) {
    if (!text) return false;
    if (count == capacity) {
      // Makes room for 32 more texts and the terminator: when 128 slots are full the array grows
      // to 161, slots 128 to 160 are nulled and capacity becomes 160. realloc leaves new slots
      // unset, so without the nulling free_string_list could run past the end.
      char** grown = static_cast<char**>(realloc(rep, (capacity + 33) * sizeof(char*)));
      if (!grown) {
        free(text);
        return false;
      }
      rep = grown;
      for (int i = capacity; i < capacity + 33; ++i) rep[i] = nullptr;
      capacity += 32;
    }
    rep[count++] = text;
    return true;
  }
  void drop() {
    free_string_list(rep);
    rep = nullptr;
    count = 0;
  }
};

}  // namespace

PROC_ID* ConvertToProcId(const char* text) {
  if (!text || !*text) return nullptr;
  const char* end = text + strlen(text);
  // Up to two trailing decimal components are the job and step numbers.
  const char* dots[2] = {nullptr, nullptr};  // last and second-to-last '.'
  // Finds at most two dots from the right. In "a.b.12.3" they are the ones before 3 and before 12;
  // the dot inside a.b is not reached.
  for (const char* p = end; p > text;) {
    --p;
    if (*p != '.') continue;
    if (!dots[0]) {
      dots[0] = p;
    } else {
      dots[1] = p;
      break;
    }
  }
  const char* host_end = nullptr;  // null: the local machine
  int cluster = 0;
  int proc = -1;
  if (!dots[0]) {
    if (!read_number(text, end, &cluster)) return nullptr;
  } else if (!is_number(dots[0] + 1, end)) {
    return nullptr;
  } else {
    // The component before the last dot decides the form. In "a.b.12" it is "b", no number, so the
    // host is a.b, the job is 12 and proc stays -1. In "12.3" it begins at the text itself and
    // gives job 12, step 3.
    const char* before = dots[1] ? dots[1] + 1 : text;
    if (is_number(before, dots[0])) {
      // job.step, with the host before them when there is one.
      read_number(before, dots[0], &cluster);
      read_number(dots[0] + 1, end, &proc);
      if (dots[1]) host_end = dots[1];
    } else {
      // host.job: the host holds every component before the last.
      read_number(dots[0] + 1, end, &cluster);
      host_end = dots[0];
    }
  }
  // Signs were refused as non-digits, so this turns away job 0, which would read as the end of a
  // list.
  if (cluster <= 0) return nullptr;
  if (host_end) {
    if (host_end == text) return nullptr;
    // An empty component ("h..12") is no host name.
    for (const char* p = text; p < host_end; ++p) {
      if (*p == '.' && (p == text || p[-1] == '.' || p + 1 == host_end)) return nullptr;
    }
  }
  auto* id = static_cast<PROC_ID*>(calloc(1, sizeof(PROC_ID)));
  if (!id) return nullptr;
  id->cluster = cluster;
  id->proc = proc;
  if (host_end) {
    size_t n = host_end - text;
    id->from_host = static_cast<char*>(malloc(n + 1));
    if (id->from_host) {
      memcpy(id->from_host, text, n);
      id->from_host[n] = '\0';
    }
  } else {
    id->from_host = strdupx(local_host_name().c_str());
  }
  if (!id->from_host) {
    free(id);
    return nullptr;
  }
  return id;
}

void FreeProcList(PROC_ID* list) {
  if (!list) return;
  // A lone result of ConvertToProcId has no ending entry, so passing it here would read past its
  // allocation.
  for (PROC_ID* p = list; p->cluster != 0; ++p) free(p->from_host);
  free(list);
}

void free_string_list(char** list) {
  if (!list) return;
  for (char** p = list; *p; ++p) free(*p);
  free(list);
}

int CreateSteplistJoblist2(char*** steplist, char*** joblist, PROC_ID* procl, int* steplist_len,
                           int* joblist_len) {
  *steplist = nullptr;
  *joblist = nullptr;
  if (steplist_len) *steplist_len = 0;
  if (joblist_len) *joblist_len = 0;
  if (!procl || procl->cluster == 0) return 0;

  TextList steps, jobs;
  if (!steps.start() || !jobs.start()) {
    steps.drop();
    jobs.drop();
    no_memory();
    return 0;
  }
  for (PROC_ID* p = procl; p->cluster != 0; ++p) {
    if (p->cluster < 0 || !p->from_host || strlen(p->from_host) > 255) continue;
    bool ok = true;
    if (p->proc == -1) {
      // A failed strdupx needs no test of its own, since append answers false for null.
      ok = jobs.append(strdupx(string::format("%s.%d", p->from_host, p->cluster).c_str()));
    } else if (p->proc >= 0) {
      ok = steps.append(strdupx(string::format("%s.%d.%d", p->from_host, p->cluster, p->proc).c_str()));
    }
    if (!ok) {
      steps.drop();
      jobs.drop();
      no_memory();
      return 0;
    }
  }
  *steplist = steps.rep;
  *joblist = jobs.rep;
  if (steplist_len) *steplist_len = steps.count;
  if (joblist_len) *joblist_len = jobs.count;
  return 1;
}

int CreateSteplistJoblist(char*** steplist, char*** joblist, PROC_ID* procl) {
  return CreateSteplistJoblist2(steplist, joblist, procl, nullptr, nullptr);
}
