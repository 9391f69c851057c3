#include "ManagerRole.h"

#include "CMRTimer.h"
#include "RESDRTimer.h"
#include "RegMgrRTimer.h"
#include "RoleTexts.h"
#include "util/Debug.h"

namespace {

std::unique_ptr<RoleTimer> make_timer(RoleKind k, ManagerRole& role) {
  switch (k) {
    case RoleKind::RESD:
      return std::make_unique<RESDRTimer>(role);
    case RoleKind::REGMGR:
      return std::make_unique<RegMgrRTimer>(role);
    case RoleKind::CM:
      break;
  }
  return std::make_unique<CMRTimer>(role);
}

string formatted(const char* fmt, const string& a) {
  return dprintfToBuf(0, 0, 0, fmt, a.c_str());
}

}  // namespace

ManagerRole::ManagerRole(RoleKind kind, RoleHost& host)
    : kind_(kind), texts_(role_texts(kind)), host_(host), timer_(make_timer(kind, *this)) {}

ManagerRole::~ManagerRole() {
  timer_.reset();
}

int ManagerRole::compare(const string& a, const string& b) const {
  return host_.roleNameCompare(a, b);
}

CandidateList::Compare ManagerRole::comparer() const {
  return [this](const string& a, const string& b) { return compare(a, b); };
}

void ManagerRole::setState(int state, time_t when) {
  state_ = state;
  state_time_ = when;
}

void ManagerRole::setPeriod(int seconds) {
  period_ = seconds;
  if (!stopped_) timer_->update_interval(period_ * 1000);
}

void ManagerRole::updateEntry(int i) {
  active_ = i;
  list_.heard(i, host_.roleNow());
}

void ManagerRole::init(const Config& c) {
  const time_t now = host_.roleNow();
  const string self = host_.roleLocalHost();
  config_ = c;
  setState(0, now);
  active_ = 0;
  my_ = 0;
  bits_ = 0;
  if (kind_ == RoleKind::REGMGR) {
    if (!c.has_region) {
      // The old list stays: only a region gives the role a list.
      dprintfx(D_ALWAYS, "No region definition.\n");
      return;
    }
    dprintfx(D_ALWAYS, "This machine is in region %s.\n", c.region.c_str());
  }
  const string primary = c.candidates.empty() ? string() : c.candidates.front();
  last_known_ = primary;
  if (texts_.manager_log) dprintfx(D_ALWAYS, texts_.manager_log, primary.c_str());
  if (kind_ == RoleKind::REGMGR) dprintfx(D_ALWAYS, "Primary region manager machine is %s\n", primary.c_str());
  host_.removeRoleRecord(kind_, config_.log_dir);

  runs_here_ = false;
  if (!c.candidates.empty() && compare(primary, self) == 0) {
    bits_ |= texts_.primary_bit;
    setState(2, now);
    runs_here_ = true;
    dprintfx(D_FULLDEBUG, texts_.primary_debug, primary.c_str());
  } else {
    for (const string& n : c.candidates) {
      if (compare(n, self) != 0) continue;
      bits_ |= texts_.alternate_bit;
      dprintfx(D_FULLDEBUG, texts_.alternate_debug, self.c_str());
      break;
    }
  }
  if (bits_ & texts_.alternate_bit) {
    if (host_.validateManager(kind_) < 0) {
      if (texts_.unable_log) dprintfx(D_ALWAYS, texts_.unable_log, self.c_str());
      host_.roleErrorLog(formatted(texts_.unable_error_log, self));
      host_.roleMail(catalog_text(kRoleMailSet, kProblemSubjectNumber, kProblemSubject), texts_.unable_mail_body, 5);
      bits_ &= ~texts_.alternate_bit;
      setState(0, now);
    } else {
      setState(1, now);
    }
  }

  const int mine = list_.build(c.candidates, self, now, comparer());
  my_ = mine < 0 ? 0 : mine;
  for (const string& n : c.candidates) dprintfx(D_FULLDEBUG, texts_.adding_debug, n.c_str());

  // The values come checked; a value below 1 still gets the defaults.
  heartbeat_ = c.heartbeat < 1 ? 300 : c.heartbeat;
  timeout_ = (c.count < 1 ? 6 : c.count) * heartbeat_;
  if (runs_here_)
    setPeriod(heartbeat_);
  else if (bits_ & texts_.alternate_bit)
    setPeriod(timeout_);
  else
    setPeriod(period_);
}

void ManagerRole::timerAction() {
  const char* fn = texts_.timer_name;
  host_.holdConfigShared(fn);
  const time_t now = host_.roleNow();
  dprintfx(D_FULLDEBUG, "Entering %s at %d.\n", fn, static_cast<int>(now));
  if (state_ == 1) {
    dprintfx(D_FULLDEBUG, "In stand-by state, Last heartbeat check was at %d.\n",
             static_cast<int>(last_heartbeat_check_));
    if (now - last_heartbeat_check_ >= timeout_) {
      dprintfx(D_FULLDEBUG, "%s", texts_.check_debug);
      last_heartbeat_check_ = now;
      check(now);
    }
  }
  // A take-over just made is followed at once by its first heartbeats.
  if (state_ == 2) {
    dprintfx(D_FULLDEBUG, "In active state, Last heartbeat was sent at %d.\n",
             static_cast<int>(last_heartbeat_sent_));
    if (now - last_heartbeat_sent_ >= heartbeat_) {
      dprintfx(D_FULLDEBUG, "Queuing heartbeats.\n");
      last_heartbeat_sent_ = now;
      sendHeartbeats();
    }
  }
  host_.releaseConfig(fn);
}

void ManagerRole::sendHeartbeats() {
  for (int i = my_ + 1; i < list_.cmr_count(); ++i) host_.sendRoleHeartbeat(kind_, list_.entry(i).name);
}

void ManagerRole::heartbeatFrom(const string& sender) {
  const char* fn = texts_.heartbeat_word;
  host_.tradeConfigToExclusive(fn);
  dprintfx(D_FULLDEBUG, "Received heartbeat from machine = %s\n", sender.c_str());
  const int i = list_.find(sender, comparer());
  if (i >= 0) {
    const int was = list_.entry(i).state;
    list_.heard(i, host_.roleNow());
    if (was != 1) notify(sender);
  }
  host_.tradeConfigToShared(fn);
}

void ManagerRole::check(time_t now) {
  const char* fn = texts_.timer_name;
  host_.tradeConfigToExclusive(fn);
  bool took_over = false;
  string silent;
  // Another thread may have changed the role while the hold was traded.
  if (state_ == 1 && active_ < list_.cmr_count()) {
    list_.judge(my_, now, timeout_);
    if (list_.entry(active_).state != 1) {
      dprintfx(D_ALWAYS, texts_.silence_log, list_.entry(active_).name.c_str());
      if (my_ == active_ + 1) {
        enterState();
        took_over = true;
        if (active_ > 0) silent = list_.entry(active_ - 1).name;
      } else {
        active_++;
      }
    }
  }
  host_.tradeConfigToShared(fn);
  if (took_over) host_.roleRas(kind_, silent);
}

void ManagerRole::enterState() {
  const string self = host_.roleLocalHost();
  dprintfx(D_ALWAYS, texts_.enter_log, self.c_str());
  host_.roleErrorLog(formatted(texts_.enter_error_log, self));
  host_.startRoleManager(kind_);
  changeLastKnown(self);
  updateEntry(my_);
  setPeriod(heartbeat_);
  sendHeartbeats();
  setState(2, host_.roleNow());
  host_.roleMail(catalog_text(kRoleMailSet, kProblemSubjectNumber, kProblemSubject),
                 catalog_text(kRoleMailSet, texts_.recovery_mail_number, texts_.recovery_mail_body), 20);
  host_.roleTaken(kind_);
}

void ManagerRole::exitState(int i) {
  if (i < 0 || i >= list_.cmr_count()) return;
  const string self = host_.roleLocalHost();
  const string& to = list_.entry(i).name;
  dprintfx(D_ALWAYS, texts_.exit_log, self.c_str());
  if (texts_.exit_error_log) host_.roleErrorLog(formatted(texts_.exit_error_log, self));
  dprintfx(D_FULLDEBUG, texts_.exit_retiring_debug, to.c_str());
  host_.sendRoleRetiring(kind_, to);
  setState(1, host_.roleNow());
  updateEntry(i);
  host_.stopRoleManager(kind_);
  setPeriod(timeout_);
  host_.roleMail(catalog_text(kRoleMailSet, kInformationSubjectNumber, kInformationSubject),
                 catalog_text(kRoleMailSet, texts_.standby_mail_number, texts_.standby_mail_body), 20);
  host_.roleLeft(kind_);
}

void ManagerRole::notify(const string& manager) {
  dprintfx(D_FULLDEBUG, texts_.notify_debug, manager.c_str());
  // The primary never yields and keeps its own name.
  if (bits_ & texts_.primary_bit) return;
  if (bits_ & texts_.alternate_bit) {
    const int i = list_.find(manager, comparer());
    if (i >= 0) {
      // A candidate ranked at or below this one is no news at all.
      if (i >= my_) return;
      if (state_ == 2)
        exitState(i);
      else if (i < active_)
        updateEntry(i);
    }
  }
  changeLastKnown(manager);
  host_.sendLocalNotices(kind_);
  if (kind_ != RoleKind::REGMGR) host_.forwardNotices(kind_);
}

void ManagerRole::request(const string& requester) {
  if (state_ == 2) host_.sendRoleNotice(kind_, requester, last_known_);
}

void ManagerRole::sendRequests() {
  dprintfx(D_FULLDEBUG, texts_.requests_debug, list_.cmr_count());
  for (int i = 0; i < list_.cmr_count(); ++i) {
    dprintfx(D_FULLDEBUG, texts_.request_debug, list_.entry(i).name.c_str());
    host_.sendRoleRequest(kind_, list_.entry(i).name);
  }
}

void ManagerRole::retiring(const string& sender) {
  dprintfx(D_FULLDEBUG, texts_.retiring_debug, sender.c_str());
  // A holder that took the role within the last H seconds keeps its
  // manager running.
  if (state_ != 2 || host_.roleNow() - state_time_ <= heartbeat_) return;
  if (texts_.recycle_log)
    dprintfx(D_ALWAYS, texts_.recycle_log, host_.managerExecutable(kind_).c_str(), sender.c_str());
  host_.stopRoleManager(kind_);
  host_.startRoleManager(kind_);
}

void ManagerRole::timeoutReport(const string& manager) {
  dprintfx(D_FULLDEBUG, texts_.timeout_debug, manager.c_str());
  if (!(manager == last_known_)) {
    dprintfx(D_FULLDEBUG, texts_.timeout_mismatch_debug, manager.c_str(), last_known_.c_str());
    host_.sendLocalNotices(kind_);
    return;
  }
  if (state_ == 2) {
    dprintfx(D_FULLDEBUG, "%s", texts_.timeout_active_debug);
    if (host_.managerRecordExists(kind_)) {
      const string body = formatted(texts_.timeout_mail_body, host_.roleLocalHost());
      host_.roleMail(catalog_text(kRoleMailSet, kProblemSubjectNumber, kProblemSubject), body, 0);
      dprintfx(D_ALWAYS, "%s", body.c_str());
      return;
    }
  }
  sendRequests();
}

void ManagerRole::changeLastKnown(const string& name) {
  host_.switchManager(kind_, name);
  last_known_ = name;
  dprintfx(D_ALWAYS, texts_.switch_log, name.c_str());
  host_.writeRoleRecord(kind_, config_.log_dir, name);
}

void ManagerRole::stopTimer() {
  stopped_ = true;
  timer_->update_interval(0);
  // A check that was running may have set its period before it saw the
  // mark: stopped once more after it.
  timer_->wait_till_inactive();
  timer_->update_interval(0);
}

int ManagerRole::state() const {
  return state_;
}
time_t ManagerRole::stateTime() const {
  return state_time_;
}
string ManagerRole::lastKnown() const {
  return last_known_;
}
int ManagerRole::heartbeatSeconds() const {
  return heartbeat_;
}
int ManagerRole::timeoutSeconds() const {
  return timeout_;
}
int ManagerRole::periodSeconds() const {
  return period_;
}
int ManagerRole::myIndex() const {
  return my_;
}
int ManagerRole::activeIndex() const {
  return active_;
}
bool ManagerRole::runsHere() const {
  return runs_here_;
}
int ManagerRole::machineTypeBits() const {
  return bits_;
}
bool ManagerRole::isCandidate(const string& host) const {
  return indexOf(host) >= 0;
}
int ManagerRole::indexOf(const string& host) const {
  return list_.find(host, comparer());
}
std::vector<string> ManagerRole::candidates() const {
  return list_.names();
}
