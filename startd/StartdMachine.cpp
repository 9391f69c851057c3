#include "StartdMachine.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Startd.h"
#include "net/NameResolver.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr CV_Specification kWholeRecord[] = {
    CV_VarArchitecture,     CV_VarCustomMetric,       CV_VarDisk,
    CV_VarFreeRealMemory,   CV_VarSwapSpace,          CV_VarKeyboardIdle,
    CV_VarLoadAverage,      CV_VarMasterNodeExclusive, CV_VarMachineTmp,
    CV_VarOpSys,            CV_VarPagesFreed,         CV_VarPagesPagedIn,
    CV_VarPagesPagedOut,    CV_VarPagesScanned,       CV_VarStartdConfigTime,
    CV_VarStartdEnteredCurrentState, CV_VarStartdMicroSecTime, CV_VarStartdRunning,
    CV_VarScheddRunsHere,   CV_VarStartdRunsHere,     CV_VarStartdState,
    CV_VarMachineRunpolicy, CV_VarAdapterList,        CV_VarMachineLevelDelay,
    CV_VarLargePageFree,    CV_VarRSetSupType,        CV_VarMachineSpeed,
    CV_VarRefreshAdapterList, CV_VarSmtOriginalState, CV_VarSmtState,
    CV_VarCpuManager,       CV_VarMcmManager,         CV_VarPCoreManager,
    CV_VarMachineEnergyAwareEnabled, CV_VarMachinePowerFrequency, CV_VarMachineFrequencies,
};

constexpr unsigned kStatusWords[] = {0x43000014u, 0x4B000014u, 0x4C000014u};

bool simulator() {
  const char* v = getenv("CV_SIMULATOR");
  return v && !strcmp(v, "1");
}

int64_t halves_up_mb(int64_t kb) { return kb <= 0 ? 0 : kb / 1024 + (kb % 1024 > 511 ? 1 : 0); }

void trace_route(int ok, CV_Specification id, const char* fn) {
  const char* name = specification_name(id);
  if (ok)
    dprintfx(D_XDR, "%s: Routed %s (%ld) in %s\n", "StartdInfoTransaction", name ? name : "?", (long)id, fn);
  else
    dprintfx(D_ALWAYS | D_CATALOG, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", "StartdInfoTransaction",
             name ? name : "?", (long)id, fn);
}
}  // namespace

StartdMachine::StartdMachine(const char* machine_name) : CvMachine(machine_name) {}

StartdMachine::~StartdMachine() = default;

Machine* StartdMachine::createStartdMachine(const char* machine_name) { return new StartdMachine(machine_name); }

void StartdMachine::lock(const char* caller) {
  string label = string::format("lock for machine %s", name());
  traced_lock_write(recordLock(), caller, __LINE__, label.c_str());
}

void StartdMachine::unlock(const char* caller) {
  string label = string::format("lock for machine %s", name());
  traced_unlock(recordLock(), caller, __LINE__, label.c_str());
}

int StartdMachine::encode(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  unsigned w = s.routeFlag();
  bool status_form = false;
  for (unsigned k : kStatusWords) status_form = status_form || w == k;
  if (!status_form) return CvMachine::encode(s);

  int ok = encodeField(s, CV_VarStartdState);
  trace_route(ok > 0, CV_VarStartdState, fn);
  if (ok <= 0) return 0;
  for (CV_Specification id : changeBits()->changedSpecifications()) {
    int rc = id == CV_VarAdapterList ? routeAdapterList(s) : encodeField(s, id);
    if (rc < 0) continue;
    trace_route(rc, id, fn);
    if (!rc) return 0;
  }
  return 1;
}

int StartdMachine::do_insert(CV_Specification id, Element* value) {
  if (id != CV_VarMachineRunpolicy) return CvMachine::do_insert(id, value);
  // The daemon's counts, drains and defunct classes are its own; the rest
  // of the record is taken.
  dprintfx(D_ALWAYS, "%s: a run policy received for machine %s is ignored.\n", __PRETTY_FUNCTION__, name());
  return 1;
}

int StartdMachine::routeAdapterList(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  int locate = s.routeListLocate();
  if (simulator()) s.routeListLocate(0);
  int refresh = s.refreshRoute();
  int ok = 1;
  if (refreshAdapterList()) {
    ok = encodeField(s, CV_VarRefreshAdapterList);
    trace_route(ok > 0, CV_VarRefreshAdapterList, fn);
    // The receiver replaces its list with the one routed, so every adapter
    // travels whole.
    s.refreshRoute(NetRecordStream::CLEAR_LIST);
    AdapterCursor c = nullptr;
    for (CvAdapter* a = getFirstAdapter(c); a; a = getNextAdapter(c)) a->setChangeBits();
  }
  if (ok > 0) ok = encodeField(s, CV_VarAdapterList);
  s.refreshRoute(refresh);
  s.routeListLocate(locate);
  return ok > 0 ? 1 : 0;
}

void StartdMachine::resetChangeBits() {
  changeBits()->resetAllChangeBits();
  if (CvRunpolicy* p = getCurrentRunpolicy()) p->resetChangeBits();
  AdapterCursor c = nullptr;
  for (CvAdapter* a = getFirstAdapter(c); a; a = getNextAdapter(c)) a->resetChangeBits();
}

void StartdMachine::setChangeBits() {
  resetChangeBits();
  for (CV_Specification id : kWholeRecord) setChangebit(id);
  if (CvRunpolicy* p = getCurrentRunpolicy()) p->setChangeBits();
  AdapterCursor c = nullptr;
  for (CvAdapter* a = getFirstAdapter(c); a; a = getNextAdapter(c)) a->setChangeBits();
  const string& group = get_string(CV_VarMachineMachineGroup);
  if (group.empty() || group.c_str()[0] == '+') setChangebit(CV_VarFeatureList);
}

void StartdMachine::restoreChangeBits(const ChangeBits& lost, bool refresh_adapters, bool refresh_machine) {
  for (CV_Specification id : lost.changedSpecifications()) setChangebit(id);
  if (lost.isChangeBitSet(CV_VarAdapterList)) {
    AdapterCursor c = nullptr;
    for (CvAdapter* a = getFirstAdapter(c); a; a = getNextAdapter(c)) a->setChangeBits();
  }
  if (lost.isChangeBitSet(CV_VarMachineRunpolicy))
    if (CvRunpolicy* p = getCurrentRunpolicy()) p->setChangeBits();
  if (refresh_adapters) refreshAdapterList(1);
  if (refresh_machine) refreshMachine(true);
}

void StartdMachine::displayChangebits() {
  string names;
  changeBits()->changedNames(names);
  dprintfx(D_FULLDEBUG, "Displaying changebits for StartdMachine: %s\n", name());
  dprintfx(D_FULLDEBUG, "%s\n", names.c_str());
  if (CvRunpolicy* p = getCurrentRunpolicy()) p->displayChangeBits(D_FULLDEBUG);
  AdapterCursor c = nullptr;
  for (CvAdapter* a = getFirstAdapter(c); a; a = getNextAdapter(c)) a->changeBits()->displayChangeBits(D_FULLDEBUG);
}

void StartdMachine::set_free_real_memory(long kb) { CvMachine::set_free_real_memory(halves_up_mb(kb)); }

void StartdMachine::set_hierarchical_level_delay(double d) {
  double stored = get_hierarchical_level_delay();
  double v = stored > 0 ? (d + stored) / 2 : d;
  if (!(v > 0)) v = 0;
  if (v == stored) return;
  CvMachine::set_hierarchical_level_delay(v);
}

string StartdMachine::stateName(int max_starters, int in_use) {
  if (max_starters == 0) return "None";
  if (in_use == 0) return "Idle";
  if (in_use < max_starters) return "Running";
  return "Busy";
}

void StartdMachine::initState(const string& state) {
  lock(__PRETTY_FUNCTION__);
  set_startd_state(state);
  set_startd_enteredstate(static_cast<int>(time(nullptr)));
  dprintfx(D_FULLDEBUG, "StartdMachine: set state to %s\n", state.c_str());
  unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::timeStamp(int t) {
  lock(__PRETTY_FUNCTION__);
  set_startd_enteredstate(t);
  unlock(__PRETTY_FUNCTION__);
}

int64_t StartdMachine::calcDisk(const string& path) {
  struct statvfs st {};
  int64_t blocks = 0;
  if (statvfs(path.c_str(), &st) == 0)
    blocks = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize) / 1024;
  return blocks - 512;
}

void StartdMachine::memoryLocked() {
  StartdProcFs& p = sampler();
  p.read_proc_fs();
  set_swap_space(p.calc_free_virt_mem());
  set_pages_paged_in(static_cast<long>(p.calc_pages_paged_in()));
  set_pages_paged_out(static_cast<long>(p.calc_pages_paged_out()));
  set_pages_freed(static_cast<long>(p.calc_pages_freed()));
  set_pages_scanned(static_cast<long>(p.calc_pages_scanned()));
  set_free_real_memory(p.calc_free_real_mem());
  set_large_page_free(p.calc_large_page_free());
}

void StartdMachine::memoryRealVirtual() {
  lock(__PRETTY_FUNCTION__);
  memoryLocked();
  unlock(__PRETTY_FUNCTION__);
}

void StartdMachine::reset() {
  lock(__PRETTY_FUNCTION__);
  StartdProcFs& p = sampler();
  p.read_proc_fs();
  int64_t kb = p.calc_total_regular_real_mem();
  int64_t mb = halves_up_mb(kb);
  set_real_memory(mb < 1 ? 16 : mb);
  int64_t np = 16;
  if (int64_t nkb = p.calc_total_nonpinned_real_mem(); nkb > 0) {
    double v = nkb / 1024.0;
    double r = (std::ceil(v) - v > v - std::floor(v)) ? std::floor(v) : std::ceil(v);
    np = r < 1 ? 16 : static_cast<int64_t>(r);
  }
  total_nonpinned_memory = np;

  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  NameResolver& resolver = NameResolver::current();
  std::vector<ResolvedAddress> res;
  std::string canonical;
  if (resolver.addresses(name(), hints, &res, &canonical) == 0 && !canonical.empty()) {
    char text[NI_MAXHOST] = "";
    string subnet;
    const ResolvedAddress& first = res[0];
    if ((first.family == AF_INET || first.family == AF_INET6) &&
        resolver.nameInfo(first.addr(), first.length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      const char* cut = strrchr(text, first.family == AF_INET ? '.' : ':');
      subnet = cut ? string(text).substr(0, static_cast<int>(cut - text)) : string(text);
    }
    set_subnet(subnet);
  } else {
    dprintfx(D_ALWAYS, "StartdMachine: Couldn't resolve hostname %s.\n", name());
  }

  if (get_custom_metric() == 0) set_custom_metric(1);
  user_idle = 86400;
  last_idle_update = static_cast<int>(time(nullptr));
  // reset() has just sampled: the rates' first calls answer 0 here.
  set_swap_space(p.calc_free_virt_mem());
  set_pages_paged_in(static_cast<long>(p.calc_pages_paged_in()));
  set_pages_paged_out(static_cast<long>(p.calc_pages_paged_out()));
  set_pages_freed(static_cast<long>(p.calc_pages_freed()));
  set_pages_scanned(static_cast<long>(p.calc_pages_scanned()));
  set_free_real_memory(p.calc_free_real_mem());
  set_large_page_size(p.calc_large_page_size());
  set_large_page_count(p.calc_large_page_count());
  set_large_page_free(p.calc_large_page_free());
  set_large_page_real_memory(p.calc_total_large_page_real_mem());
  int64_t total = p.calc_total_config_real_mem();
  set_total_real_memory(total < 1 ? 16 : total);
  unlock(__PRETTY_FUNCTION__);
}

int StartdMachine::userIdleTime() {
  constexpr int kNoIdle = 2147483647;
  time_t now = time(nullptr);
  int tty = sampler().utmpIdleTime(now);
  if (tty < 0) {
    // Many machines (containers among them) have no utmp file at all: the
    // idle time is asked for every pass, and a missing file is news only
    // once, or when it goes missing again after it could be read.
    if (!utmp_failure_logged_) {
      dprintfx(D_ALWAYS, "fopen failure of /var/run/utmp\n");
      dprintfx(D_ALWAYS, "Cannot calculate user idle time\n");
      utmp_failure_logged_ = true;
    }
    return kNoIdle;
  }
  utmp_failure_logged_ = false;
  for (const string* dev : {&kbd_device, &mouse_device}) {
    if (dev->empty()) continue;
    int idle = sampler().ttyIdleTime(*dev, now);
    dprintfx(D_FULLDEBUG, "/dev/%s idle %d seconds\n", dev->c_str(), idle);
    if (idle < tty) tty = idle;
  }
  long long accumulated = static_cast<long long>(user_idle) + (now - last_idle_update);
  long long since_x = static_cast<long long>(now) - last_x_event;
  last_idle_update = static_cast<int>(now);
  long long v = tty;
  if (accumulated < v) v = accumulated;
  if (since_x < v) v = since_x;
  user_idle = static_cast<int>(v < 0 ? 0 : v);
  dprintfx(D_FULLDEBUG, "User Idle Time is %d seconds\n", user_idle);
  return user_idle;
}

void StartdMachine::evaluateLoad(const string& execute_dir) {
  lock(__PRETTY_FUNCTION__);
  if (first_time || get_startd_state() == "Idle") memoryLocked();
  if (!execute_dir.empty()) set_disk(calcDisk(execute_dir));
  set_tmp(calcDisk("/tmp"));
  set_keyboard_idle(userIdleTime());
  set_load_average(sampler().calc_load_avg());
  bool start_due = !first_time;
  first_time = 0;
  unlock(__PRETTY_FUNCTION__);
  if (start_due && Startd::eventDrivenUpdates()) reevaluateStart(time(nullptr));
}
