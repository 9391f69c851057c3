// The manager role's state machine. Until it is built the role keeps the
// timing of its configuration and is never taken: every master is in no
// role, as before.
#include "ManagerRole.h"

ManagerRole::ManagerRole(RoleKind kind, RoleHost& host) : kind_(kind), host_(host) {
  (void)host_;
}

ManagerRole::~ManagerRole() {
  stopTimer();
}

void ManagerRole::init(const Config& c) {
  config_ = c;
}
void ManagerRole::timerAction() {}
void ManagerRole::heartbeatFrom(const string&) {}
void ManagerRole::check(time_t) {}
void ManagerRole::enterState() {}
void ManagerRole::exitState(int) {}
void ManagerRole::notify(const string&) {}
void ManagerRole::request(const string&) {}
void ManagerRole::sendRequests() {}
void ManagerRole::retiring(const string&) {}
void ManagerRole::timeoutReport(const string&) {}
void ManagerRole::changeLastKnown(const string&) {}
void ManagerRole::stopTimer() {}

int ManagerRole::state() const {
  return 0;
}
time_t ManagerRole::stateTime() const {
  return 0;
}
string ManagerRole::lastKnown() const {
  return string();
}
int ManagerRole::heartbeatSeconds() const {
  return config_.heartbeat;
}
int ManagerRole::timeoutSeconds() const {
  return config_.count * config_.heartbeat;
}
int ManagerRole::myIndex() const {
  return 0;
}
int ManagerRole::activeIndex() const {
  return 0;
}
bool ManagerRole::runsHere() const {
  return false;
}
int ManagerRole::machineTypeBits() const {
  return 0;
}
bool ManagerRole::isCandidate(const string&) const {
  return false;
}
int ManagerRole::indexOf(const string&) const {
  return -1;
}
std::vector<string> ManagerRole::candidates() const {
  return config_.candidates;
}
