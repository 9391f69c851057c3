/*
 * Fills one snapshot node from a ProcInfo and turns its numeric uid into a name. GetStatus copies
 * the identifying numbers, GetProcName links the ProcInfo, and get_usage reads through that link,
 * so it yields records only after GetProcName. Names come from a process-wide cache under its own
 * mutex, since callers on different threads share it. The usage records are allocated per node and
 * can be dropped while the rest of the node stays.
 */
#include "ProcessTableEntry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "net/PeerIdentity.h"
#include "util/Debug.h"

namespace {
// strncpy writes no terminator when it cuts the text, so the last byte is set separately.
void copy_text(char* dst, size_t len, const char* src) {
  if (len == 0) return;
  strncpy(dst, src ? src : "", len - 1);
  dst[len - 1] = '\0';
}

// The name of uid from the user database, or "" (no static buffers: the
// daemon's other threads look users up too).
std::string lookup_name(uid_t uid) {
  long max = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(max > 0 ? max : 16384));
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return std::string();
  // pw_name points into buf, so the name is copied out before buf goes.
  return std::string(found->pw_name);
}

// The cache behind idtouser: the daemon's own and the product account's
// names, then the ten newest other look-ups, newest first.
struct UserCache {
  std::mutex lock;
  bool primed = false;
  uid_t own_uid = 0;
  std::string own_name;
  bool have_product = false;
  uid_t product_uid = 0;
  std::string product_name;
  static constexpr int kEntries = 10;
  int used = 0;
  uid_t uids[kEntries] = {};
  std::string names[kEntries];
};

UserCache& user_cache() {
  static UserCache cache;
  return cache;
}
}  // namespace

long ProcessTableEntry::clock_ticks() {
  static const long ticks = [] {
    long h = sysconf(_SC_CLK_TCK);
    return h > 0 ? h : 100L;
  }();
  return ticks;
}

// At 100 ticks a second, 250 ticks give 2 s and 10000 * 50 = 500000 us. The remainder is below h,
// so the microseconds stay under one second.
void ProcessTableEntry::ticks_to_time(long ticks, int64_t* sec, int64_t* usec) {
  long h = clock_ticks();
  *sec = ticks / h;
  *usec = (1000000 / h) * (ticks % h);
}

int ProcessTableEntry::GetStatus(const ProcInfo* p) {
  pid = p->pi_pid;
  ppid = p->pi_ppid;
  start_time = p->start_time;
  return 1;
}

void ProcessTableEntry::GetProcName(ProcInfo* p) {
  proc = p;
  uid = static_cast<int>(p->pi_uid);
  idtouser(uid, uname, sizeof uname);
  // The state is tested first, so a zombie loses its command name in the label.
  if (p->pi_state == 'Z')
    copy_text(label, sizeof label, "*zombie*");
  else if (p->pi_pid == 0)
    copy_text(label, sizeof label, "*kernel*");
  else
    SetProcName();
}

void ProcessTableEntry::SetProcName() {
  if (!proc) return;
  // At most 16 characters of the command name.
  copy_text(label, 17, proc->pi_comm);
}

void ProcessTableEntry::get_usage() {
  free_node();
  if (!proc) return;
  ru.reset(new (std::nothrow) rusage64());
  cru.reset(new (std::nothrow) rusage64());
  // An entry has both records or neither: if one allocation fails, the other is released too.
  if (!ru || !cru) {
    dprintfx(D_ALWAYS, "WALK_TREE: Unable to malloc %d bytes for rusage64 structure\n",
             static_cast<int>(sizeof(rusage64)));
    free_node();
    return;
  }
  ticks_to_time(proc->utime, &ru->ru_utime_sec, &ru->ru_utime_usec);
  ticks_to_time(proc->stime, &ru->ru_stime_sec, &ru->ru_stime_usec);
  ru->ru_minflt = static_cast<int64_t>(proc->minflt);
  ru->ru_majflt = static_cast<int64_t>(proc->majflt);
  ru->ru_nswap = static_cast<int64_t>(proc->nswap);
  ticks_to_time(proc->cutime, &cru->ru_utime_sec, &cru->ru_utime_usec);
  ticks_to_time(proc->cstime, &cru->ru_stime_sec, &cru->ru_stime_usec);
  cru->ru_minflt = static_cast<int64_t>(proc->cminflt);
  cru->ru_majflt = static_cast<int64_t>(proc->cmajflt);
  cru->ru_nswap = static_cast<int64_t>(proc->cnswap);
}

void ProcessTableEntry::clear() {
  pid = 0;
  ppid = 0;
  start_time = 0;
  label[0] = '\0';
  uname[0] = '\0';
  null = 0;
  uid = 0;
  proc = nullptr;
  free_node();
}

void ProcessTableEntry::free_node() {
  ru.reset();
  cru.reset();
}

const char* ProcessTableEntry::idtouser(int id, char* buf, size_t len) {
  UserCache& c = user_cache();
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.primed) {
    c.own_uid = getuid();
    c.own_name = lookup_name(c.own_uid);
    // primed is still false here, so the next call tries the daemon's own name again.
    if (c.own_name.empty()) {
      copy_text(buf, len, "");
      return buf;
    }
    c.primed = true;
    std::string product = PeerIdentity::productAccount().c_str();
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> pwbuf(16384);
    if (!product.empty() && getpwnam_r(product.c_str(), &pw, pwbuf.data(), pwbuf.size(), &found) == 0 &&
        found) {
      c.have_product = true;
      c.product_uid = found->pw_uid;
      c.product_name = product;
    }
  }
  const char* name = nullptr;
  // The fixed ids come first: a daemon running as uid 0 is named "root" without its cached own
  // name.
  if (id == 1)
    name = "init";
  else if (id == 0)
    name = "root";
  else if (id == 2)
    name = "swapper";
  else if (static_cast<uid_t>(id) == c.own_uid)
    name = c.own_name.c_str();
  else if (c.have_product && static_cast<uid_t>(id) == c.product_uid)
    name = c.product_name.c_str();
  if (!name)
    for (int i = 0; i < c.used; ++i)
      if (c.uids[i] == static_cast<uid_t>(id)) {
        name = c.names[i].c_str();
        break;
      }
  if (!name) {
    std::string looked = lookup_name(static_cast<uid_t>(id));
    // A failed look-up is not cached, so the same id asks the database again next time.
    if (looked.empty()) {
      copy_text(buf, len, "");
      return buf;
    }
    // The oldest pair drops out; the new one goes first.
    int last = c.used < UserCache::kEntries ? c.used : UserCache::kEntries - 1;
    // With 3 pairs, slots 2, 1, 0 move to 3, 2, 1. With 10, the pair in slot 9 is lost. A cache
    // hit moves nothing, so age counts from the look-up, not the last use.
    for (int i = last; i > 0; --i) {
      c.uids[i] = c.uids[i - 1];
      c.names[i].swap(c.names[i - 1]);
    }
    c.uids[0] = static_cast<uid_t>(id);
    c.names[0] = looked;
    if (c.used < UserCache::kEntries) ++c.used;
    name = c.names[0].c_str();
  }
  // name may point into the cache, so it is copied while the lock is still held.
  copy_text(buf, len, name);
  return buf;
}
