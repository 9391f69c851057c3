/*
 * Samples memory, swap and paging figures into a pair of buffers and derives sizes and paging
 * rates from them. A read turns the newest buffer into the older one, marks the other incomplete,
 * and lifts the mark only after both kernel files have parsed. The size routines look at the
 * newest buffer alone, while the rates compare the two, so a sample has to be taken before values
 * are asked for. Load average and terminal idle times bypass the buffers and read their files on
 * each call.
 */
#include "StartdProcFs.h"

#include <sys/stat.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/Debug.h"

namespace {
// The largest int, used both as the starting point of the search for a minimum and as the cap for
// longer idle times.
constexpr int kNoIdle = 2147483647;
// A utmp record as the C library writes it (384 bytes on this platform).
static_assert(sizeof(struct utmp) == 384, "utmp records are 384 bytes");

// Closes the stream on every way out of a scope, the early error returns included; a stream that
// failed to open is null and is skipped.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};
}  // namespace

string startd_proc_root() {
  const char* v = getenv("CV_STARTD_PROC_ROOT");
  return v && *v ? string(v) : string("/");
}

// Both samples start as zeros with a read_flag of 0, so the size routines answer 0 before the
// first read. Their time of 0 makes the first elapsed time count from the epoch, far beyond the
// half second.
StartdProcFs::StartdProcFs(const string& root)
    : root_(root.empty() ? startd_proc_root() : root), cur_mem(&mem_[1]), old_mem(&mem_[0]) {}

StartdProcFs& StartdProcFs::instance() {
  static StartdProcFs sampler;
  return sampler;
}

// Adds a slash only where the root lacks one: "/" and "proc/stat" give "/proc/stat", and
// "/tmp/tree" gives "/tmp/tree/proc/stat".
string startd_root_path(const string& root, const char* rel) {
  string p = root.empty() ? startd_proc_root() : root;
  if (p.length() > 0 && p.c_str()[p.length() - 1] == '/') return p + rel;
  return p + "/" + rel;
}

string StartdProcFs::path(const char* rel) const { return startd_root_path(root_, rel); }

int StartdProcFs::read_proc_fs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return read_proc_fs_at(now);
}

int StartdProcFs::read_proc_fs_at(const timeval& now) {
  const char* fn = "int read_proc_fs()";
  // Computed in 64 bits, since epoch seconds times a million do not fit an int. From 10 s 900000
  // us to 11 s 200000 us it is 1000000 - 700000 = 300000, which is below the limit.
  long long elapsed = (static_cast<long long>(now.tv_sec) - cur_mem->time_sec) * 1000000LL +
                      (static_cast<long long>(now.tv_usec) - cur_mem->time_usec);
  // A clock that was set back gives a negative value and leads to a new sample; otherwise the old
  // one would be reused until the clock had caught up.
  if (elapsed >= 0 && elapsed < 500000) return 0;

  old_mem = cur_mem;
  cur_mem = (cur_mem == &mem_[0]) ? &mem_[1] : &mem_[0];
  cur_mem->time_sec = static_cast<int>(now.tv_sec);
  cur_mem->time_usec = static_cast<int>(now.tv_usec);
  // Stays -1 through each error return below. The time is already stored, so a failed read also
  // holds off the next attempt for half a second.
  cur_mem->read_flag = -1;

  string stat_path = path("proc/stat");
  {
    FileCloser f{fopen(stat_path.c_str(), "r")};
    if (!f.f) {
      error_ = string::format("cannot open %s: %s", stat_path.c_str(), strerror(errno));
      dprintfx(D_ALWAYS, "%s: fopen of /proc/stat failed.\n", fn);
      return -1;
    }
    char line[1024];
    for (int n = 0; n < 100 && fgets(line, sizeof line, f.f); ++n) {
      if (strncmp(line, "swap", 4) != 0) continue;
      char word[1024];
      unsigned in = 0, out = 0;
      if (sscanf(line, "%1023s %u %u", word, &in, &out) != 3) {
        error_ = string::format("malformed swap line in %s", stat_path.c_str());
        dprintfx(D_ALWAYS, "%s: %s.\n", fn, error_.c_str());
        return -1;
      }
      cur_mem->pages_paged_in = in;
      cur_mem->pages_paged_out = out;
      break;
    }
  }

  string mem_path = path("proc/meminfo");
  FileCloser f{fopen(mem_path.c_str(), "r")};
  if (!f.f) {
    error_ = string::format("cannot open %s: %s", mem_path.c_str(), strerror(errno));
    dprintfx(D_ALWAYS, "%s: fopen of /proc/meminfo failed.\n", fn);
    return -1;
  }
  // Maps the beginning of a line to the field it fills; other lines are ignored. The first
  // matching row wins, so no prefix may be the beginning of another row's prefix.
  static const struct {
    const char* prefix;
    int64_t memstruct::*field;
  } kPrefixes[] = {
      {"MemTotal:", &memstruct::total_real_mem},       {"MemFree:", &memstruct::free_real_mem},
      {"SwapTotal", &memstruct::total_virt_mem},       {"SwapFree:", &memstruct::free_virt_mem},
      {"Hugepagesize:", &memstruct::large_page_size},  {"HugePages_Total:", &memstruct::large_page_count},
      {"HugePages_Free:", &memstruct::large_page_free},
  };
  char line[1024];
  while (fgets(line, sizeof line, f.f)) {
    for (const auto& p : kPrefixes) {
      if (strncmp(line, p.prefix, strlen(p.prefix)) != 0) continue;
      char word[1024];
      long long v = 0;
      // Takes the label and the number and leaves any unit unread: "MemTotal: 16384 kB" stores
      // 16384.
      if (sscanf(line, "%1023s %lld", word, &v) != 2) {
        error_ = string::format("malformed line \"%s\" in %s", p.prefix, mem_path.c_str());
        dprintfx(D_ALWAYS, "%s: %s.\n", fn, error_.c_str());
        return -1;
      }
      cur_mem->*p.field = v;
      break;
    }
  }
  cur_mem->read_flag = 0;
  error_ = string();
  dprintfx(D_FULLDEBUG,
           "%s: total_real_mem: %lld KB, free_real_mem: %lld KB, total_virt_mem: %lld KB, free_virt_mem: %lld KB "
           "large_page_size %lld KB, large_page_count %lld, large_page_free %lld\n",
           fn, (long long)cur_mem->total_real_mem, (long long)cur_mem->free_real_mem,
           (long long)cur_mem->total_virt_mem, (long long)cur_mem->free_virt_mem,
           (long long)cur_mem->large_page_size, (long long)cur_mem->large_page_count,
           (long long)cur_mem->large_page_free);
  return 0;
}

int64_t StartdProcFs::calc_total_regular_real_mem() const {
  if (!complete() || cur_mem->total_real_mem < 0) return 0;
  return cur_mem->total_real_mem;
}

// Rounds by the remainder: 1535 KB leaves 511 and gives 1 MB, 1536 KB leaves 512 and gives 2 MB.
int64_t StartdProcFs::calc_total_config_real_mem() const {
  int64_t kb = calc_total_regular_real_mem();
  return kb / 1024 + (kb % 1024 > 511 ? 1 : 0);
}

int64_t StartdProcFs::calc_free_real_mem() const { return complete() ? cur_mem->free_real_mem : 0; }

int64_t StartdProcFs::calc_free_virt_mem() const { return complete() ? cur_mem->free_virt_mem : 0; }

int64_t StartdProcFs::calc_large_page_size() const {
  int64_t v = complete() ? cur_mem->large_page_size * 1024 : 0;
  dprintfx(D_FULLDEBUG, "virt_mem: Size of a Large Page block = %lld (byte).\n", (long long)v);
  return v;
}

int64_t StartdProcFs::calc_large_page_count() const {
  int64_t v = complete() ? cur_mem->large_page_count : 0;
  dprintfx(D_FULLDEBUG, "virt_mem: Total number of configured Large Page blocks = %lld.\n", (long long)v);
  return v;
}

int64_t StartdProcFs::calc_large_page_free() const {
  int64_t v = complete() ? cur_mem->large_page_free : 0;
  dprintfx(D_FULLDEBUG, "virt_mem: Number of free Large Page blocks = %lld.\n", (long long)v);
  return v;
}

// Multiplies before dividing, so block sizes below 1 MB are not lost: 512 blocks of 2048 KB are
// 1048576 KB, or 1024 MB.
int64_t StartdProcFs::calc_total_large_page_real_mem() const {
  int64_t v = 0;
  if (complete() && cur_mem->large_page_count >= 0 && cur_mem->large_page_size >= 0)
    v = cur_mem->large_page_count * cur_mem->large_page_size / 1024;
  dprintfx(D_FULLDEBUG, "virt_mem: Total Large Page real memory = %lld MB\n", (long long)v);
  return v;
}

// Each paging direction passes its own counter and first-call flag, so asking for one does not use
// up the first call of the other. The text in what is a printf format and must take exactly one
// unsigned value.
uint64_t StartdProcFs::rate(uint32_t memstruct::*counter, bool& first, const char* what) {
  if (first) {
    first = false;
    return 0;
  }
  if (cur_mem->read_flag == -1 || old_mem->read_flag == -1) return 0;
  int seconds = cur_mem->time_sec - old_mem->time_sec;
  if (counter == &memstruct::pages_paged_in) dprintfx(D_FULLDEBUG, "%s: seconds_incr=%d\n", __func__, seconds);
  if (seconds < 0) return ~0ULL;
  // Unsigned subtraction stays right when a counter wraps once between the samples: 5 - 4294967290
  // gives 11.
  uint32_t diff = cur_mem->*counter - old_mem->*counter;
  uint32_t r = 0;
  // Beyond 999 seconds the microseconds hardly matter and whole seconds are used. Below that they
  // do: 300 pages from 1 s 500000 us to 2 s 0 us are 300 in 500000 us, a rate of 600.
  if (seconds > 999) {
    r = diff / static_cast<uint32_t>(seconds);
  } else {
    double elapsed = seconds * 1000000.0 + (cur_mem->time_usec - old_mem->time_usec);
    // Catches equal times and a step back within the same second, which the whole-second check
    // lets through, and keeps the division away from zero.
    if (elapsed < 1) return ~0ULL;
    r = static_cast<uint32_t>(diff * 1000000.0 / elapsed);
  }
  dprintfx(D_FULLDEBUG, what, r);
  return r;
}

uint64_t StartdProcFs::calc_pages_paged_in() {
  return rate(&memstruct::pages_paged_in, first_in_, "virt_mem: Pages paged in from paging space per second = %u\n");
}

uint64_t StartdProcFs::calc_pages_paged_out() {
  return rate(&memstruct::pages_paged_out, first_out_,
              "virt_mem: Pages paged out to paging space per second = %u\n");
}

float StartdProcFs::get_linux_load_avg() {
  string p = path("proc/loadavg");
  FileCloser f{fopen(p.c_str(), "r")};
  if (!f.f) {
    error_ = string::format("cannot open %s: %s", p.c_str(), strerror(errno));
    return -1;
  }
  float one = 0, five = 0, fifteen = 0;
  if (fscanf(f.f, "%f %f %f", &one, &five, &fifteen) != 3) {
    error_ = string::format("malformed %s", p.c_str());
    return -1;
  }
  return one;
}

int StartdProcFs::ttyIdleTime(const string& name, time_t now) const {
  string dev = path("dev/") + name;
  struct stat st {};
  time_t access = 0;
  if (stat(dev.c_str(), &st) != 0)
    dprintfx(D_ALWAYS, "Error on stat(%s,0x%llx), errno = %d\n", dev.c_str(), (unsigned long long)(uintptr_t)&st,
             errno);
  else
    access = st.st_atime;
  // After a failed stat access is still 0, so the idle time becomes now itself, a value too large
  // to displace a terminal in recent use from the minimum in utmpIdleTime.
  time_t idle = now - access;
  return idle < 0 ? 0 : (idle > kNoIdle ? kNoIdle : static_cast<int>(idle));
}

int StartdProcFs::utmpIdleTime(time_t now) const {
  string p = path("var/run/utmp");
  FileCloser f{fopen(p.c_str(), "r")};
  if (!f.f) return -1;
  int tty = kNoIdle;
  struct utmp rec {};
  while (fread(&rec, sizeof rec, 1, f.f) == 1) {
    if (rec.ut_type != USER_PROCESS) continue;
    // ut_line need not end in a null byte when the name fills it, so the copy has one byte more
    // for the terminator.
    char line[sizeof rec.ut_line + 1];
    memcpy(line, rec.ut_line, sizeof rec.ut_line);
    line[sizeof rec.ut_line] = '\0';
    // A terminal line from the file names a device below /dev only.
    if (!line[0] || strstr(line, "..")) continue;
    int idle = ttyIdleTime(line, now);
    if (idle < tty) tty = idle;
  }
  return tty;
}
