// ManagerRole: one manager role of this master (the central manager, the
// resource manager, or the region manager of this machine's region): the
// candidate list in configuration order (index 0 the primary), this
// machine's place in it, the candidate believed active, the state (0 none:
// not a candidate or unable to serve; 1 stand-by; 2 active) with the time
// it last changed, the last known manager, and the role timer (heartbeats
// while active, the check of the higher-ranked candidates in stand-by).
//
// Locking: the fields are guarded by the process's Configuration lock.
// init() and the operations marked exclusive REQUIRE it held exclusive; the
// readers and request / retiring / timeoutReport REQUIRE it held shared;
// heartbeatFrom and check trade a shared hold for an exclusive one through
// RoleHost and back. The timer thread takes the shared hold itself
// (RoleHost::holdConfigShared).
// Failures are logged and mailed through RoleHost, never raised to a
// sender. The destructor stops the timer and waits for its action.
#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

#include "CandidateList.h"
#include "RoleHost.h"
#include "RoleKind.h"
#include "RoleTimer.h"
#include "util/String.h"

struct RoleTexts;

class ManagerRole {
 public:
  ManagerRole(RoleKind kind, RoleHost& host);
  ~ManagerRole();
  ManagerRole(const ManagerRole&) = delete;
  ManagerRole& operator=(const ManagerRole&) = delete;

  // What a configuration pass gives the role (Master::configureRoles).
  struct Config {
    std::vector<string> candidates;  // in configuration order; region: the region's list
    bool has_region = true;          // region role: false when this machine is in no region
    string region;                   // region role: the region's name
    string log_dir;                  // where the role record lives
    int heartbeat = 300;             // H in seconds, checked (> 0)
    int count = 6;                   // time-out T = count * H, checked (> 0)
  };

  // The list set-up and the timer period of a configuration pass.
  // REQUIRES the Configuration lock exclusive.
  void init(const Config& c);
  // The role timer's action (timer thread; takes the shared hold itself).
  void timerAction();
  // A heartbeat from sender (trades to exclusive and back).
  void heartbeatFrom(const string& sender);
  // The stand-by check of the higher-ranked candidates at now (trades).
  void check(time_t now);
  // Take-over. REQUIRES exclusive.
  void enterState();
  // Step back in favour of the candidate at index i (also the
  // reconfiguration's, with i 0). REQUIRES exclusive: it changes the fields
  // the timer action and the handlers read under their shared holds.
  void exitState(int i);
  // News that manager holds the role. REQUIRES exclusive.
  void notify(const string& manager);
  // The request of requester's master: the holder answers with a notice.
  // REQUIRES shared.
  void request(const string& requester);
  // Asks every candidate's master (this one's included) who holds the role.
  void sendRequests();
  // A retiring notice from sender. REQUIRES shared.
  void retiring(const string& sender);
  // A local daemon's report that manager stopped answering. REQUIRES shared.
  void timeoutReport(const string& manager);
  // Switches this master to name: queues, last known manager, role record.
  void changeLastKnown(const string& name);
  // Stops the role timer for good (interval 0), the shutdown's: a check
  // running meanwhile that sets a period does not start it again.
  void stopTimer();

  // Readers. REQUIRE the Configuration lock (shared is enough).
  RoleKind kind() const { return kind_; }
  int state() const;
  time_t stateTime() const;
  string lastKnown() const;
  int heartbeatSeconds() const;
  int timeoutSeconds() const;
  // The role timer's period in seconds (0: idle).
  int periodSeconds() const;
  // Whether the role timer is armed (after stopTimer never again).
  bool timerArmed() const { return timer_->interval > 0; }
  int myIndex() const;
  int activeIndex() const;
  bool runsHere() const;
  // This machine's bits of Master::MachineType for the role (0x1 / 0x40,
  // 0x800 / 0x1000, 0x200 / 0x400), set by init.
  int machineTypeBits() const;
  bool isCandidate(const string& host) const;
  // The first index whose name matches host, -1 when it is not listed.
  int indexOf(const string& host) const;
  std::vector<string> candidates() const;

 private:
  void sendHeartbeats();
  // The candidate believed active is entry i, heard from now.
  void updateEntry(int i);
  void setPeriod(int seconds);
  void setState(int state, time_t when);
  int compare(const string& a, const string& b) const;
  CandidateList::Compare comparer() const;

  const RoleKind kind_;
  const RoleTexts& texts_;
  RoleHost& host_;
  Config config_;
  // The role's fields (for the central manager cmr_list, MyCMentry_index,
  // ActiveCMentry_index, CM_state, time_of_CM_state, CM_heartbeat,
  // CM_timeout, cmrInterval, Last_known_CM, CentralManager_runs_here and
  // this role's MachineType bits; LogDir is config_.log_dir), under the
  // Configuration lock.
  CandidateList list_;
  int my_ = 0;
  int active_ = 0;
  int state_ = 0;
  time_t state_time_ = 0;
  int heartbeat_ = 300;
  int timeout_ = 1800;
  int period_ = 0;
  string last_known_;
  bool runs_here_ = false;
  int bits_ = 0;
  // The timer's own (Last_heartbeat_sent, Last_heartbeat_check): written
  // by the timer action only.
  time_t last_heartbeat_sent_ = 0;
  time_t last_heartbeat_check_ = 0;
  std::unique_ptr<RoleTimer> timer_;
  std::atomic<bool> stopped_{false};
};
