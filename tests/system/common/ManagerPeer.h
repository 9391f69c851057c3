// ManagerPeer plays a central manager or a resource manager for the system
// tests: a network process on a free loopback port that records every
// transaction number it is sent, in order, and answers as the real manager
// would: the resource manager gives a job key base for a scheduling daemon
// reset (22); the central manager gives its fair-share interval (0: off)
// after a machine record (19) and acknowledges a new job (7) and the step
// notices (8 to 12, starting 114, preempted 98, resumed 99); the resource
// manager records a step's eligibility time (235). Asked for
// execution-daemon versions (234), the resource manager answers, when told
// to (answerVersionQueries), the way the real one does: on a connection of
// its own to the asking scheduling daemon, with ForwardStartdInfoTransaction
// 228. The central manager's fair-share interval can be set
// (setFairShareInterval): it takes fair-share data (153) then, answering the
// interval and keeping the used shares sent per name (usedShares); a
// recurring job's arrival (171) is answered with a binding number and an
// acknowledgement. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FairShare/FairShareData.h"
#include "FairShare/FairShareHashtable.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvSocket.h"
#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "tests/system/common/TestPeer.h"
#include "util/SimpleVector.h"

class ManagerPeer : public CvNetProcess {
 public:
  enum Role { kCentralManager, kResourceManager };
  static constexpr int kKeyBase = 0x00120000;

  // One peer per role at a time.
  explicit ManagerPeer(Role role) : role_(role) { peers()[role] = this; }
  ~ManagerPeer() override {
    closeListeners();
    stopConnections(10000);
    peers()[role_] = nullptr;
  }

  // Handlers in place of the role's own, added before start().
  CommandOverrides overrides;

  // Starts serving; answers the port, or -1.
  int start() {
    initialize(0, nullptr);
    if (role_ == kCentralManager) {
      commandTable->initCmd(ScheddResetCmd, "ScheddReset", CommandDriver<ResetIn<kCentralManager>>::run);
      commandTable->initCmd(ScheddInfoTransaction, "ScheddInfo", CommandDriver<InfoIn<kCentralManager>>::run);
      commandTable->initCmd(ScheddShutdownCmd, "ScheddShutdown", CommandDriver<PlainIn<kCentralManager>>::run);
      commandTable->initCmd(JobNewCmd, "JobNew", CommandDriver<AckIn<kCentralManager>>::run);
      for (int c : {JobRemovedCmd, JobStartedCmd, JobCompletedCmd, JobRejectedCmd, JobVacatedCmd, JobStartingCmd,
                    JobPreemptedCmd, JobResumedCmd})
        commandTable->initCmd(c, command_name(c), CommandDriver<AckIn<kCentralManager>>::run);
      commandTable->initCmd(SendFairShareDataCmd, "SendFairShareData", CommandDriver<FairShareIn>::run);
      commandTable->initCmd(RecurringJobArrivedCmd, "RecurringJobArrived", CommandDriver<RecurringIn>::run);
    } else {
      commandTable->initCmd(QueryMachineVersionCmd, "QueryMachineVersion", CommandDriver<VersionQueryIn>::run);
      commandTable->initCmd(ScheddResetCmd, "ScheddReset", CommandDriver<ResetIn<kResourceManager>>::run);
      commandTable->initCmd(ScheddInfoTransaction, "ScheddInfo", CommandDriver<InfoIn<kResourceManager>>::run);
      commandTable->initCmd(ScheddShutdownCmd, "ScheddShutdown", CommandDriver<PlainIn<kResourceManager>>::run);
      // A step's new eligibility time: recorded, nothing answered.
      commandTable->initCmd(JobEligibleCmd, "JobEligible", CommandDriver<PlainIn<kResourceManager>>::run);
    }
    overrides.apply(*commandTable);
    return openStreamListener(0, "127.0.0.1");
  }

  // From now on a version query is answered with these machines and
  // versions, sent to the scheduling daemon on schedd_port.
  void answerVersionQueries(int schedd_port, const std::vector<std::pair<std::string, int>>& versions) {
    std::lock_guard<std::mutex> g(lock_);
    schedd_port_ = schedd_port;
    versions_ = versions;
  }

  // The interval answered to machine records and fair-share data from now
  // on (0, the default: fair share off).
  void setFairShareInterval(int seconds) { fair_share_interval_ = seconds; }
  // The used shares last sent for that record name, -1 when none came.
  double usedShares(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    FairShareData* d = shares_.find(name.c_str());
    return d ? d->getUsedShares() : -1;
  }

  std::vector<int> received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  int count(int command) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (int c : got_) n += c == command;
    return n;
  }
  // Waits until pred holds for what was received, at most ms.
  bool waitFor(const std::function<bool(const std::vector<int>&)>& pred, int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return pred(got_); });
  }

 private:
  static ManagerPeer** peers() {
    static ManagerPeer* p[2] = {nullptr, nullptr};
    return p;
  }
  static void note(Role r, int command) {
    if (ManagerPeer* p = peers()[r]) p->noted(command);
  }
  void noted(int command) {
    std::lock_guard<std::mutex> g(lock_);
    got_.push_back(command);
    cv_.notify_all();
  }

  // A notice with nothing to answer.
  template <Role R>
  class PlainIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      note(R, static_cast<int>(stream->routeFlag() & 0xffffff));
    }
  };
  // A notice answered with an int acknowledgement (the job arrival: the job
  // and the ending integer, in one record).
  template <Role R>
  class AckIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      int ack = 1;
      stream->encode();
      if (status) status = stream->route(ack) && stream->endofrecord(1);
      note(R, static_cast<int>(stream->routeFlag() & 0xffffff));
    }
  };
  template <Role R>
  class ResetIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (status && R == kResourceManager) {
        int base = kKeyBase;
        stream->encode();
        status = stream->route(base) && stream->endofrecord(1);
      }
      note(R, ScheddResetCmd);
    }
  };
  template <Role R>
  class InfoIn : public InboundTransAction {
   public:
    void do_command() override {
      std::string bytes;
      status = read_record_block(*stream, bytes);
      if (status && R == kCentralManager) {
        int interval = peers()[kCentralManager] ? peers()[kCentralManager]->fair_share_interval_.load() : 0;
        stream->encode();
        status = stream->route(interval) && stream->endofrecord(1);
      }
      note(R, ScheddInfoTransaction);
    }
  };

  // Fair-share data: with fair share off skipped and answered 0, else the
  // records kept and the interval answered (-1 for a table that does not
  // read).
  class FairShareIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      ManagerPeer* p = peers()[kCentralManager];
      int interval = p ? p->fair_share_interval_.load() : 0;
      string name;
      FairShareHashtable table("received");
      int ok = interval > 0 && FairShareHashtable::routeName(*stream, name, "FairShareIn") &&
               table.routeRecords(*stream);
      status = stream->skiprecord();
      if (!status) return;
      if (ok && p) {
        std::lock_guard<std::mutex> g(p->lock_);
        p->shares_.add(&table, "FairShareIn");
      }
      int answer = interval <= 0 ? 0 : (ok ? interval : -1);
      stream->encode();
      status = stream->route(answer) && stream->endofrecord(1);
      note(kCentralManager, SendFairShareDataCmd);
    }
  };
  // A recurring job's arrival: the binding number, then the acknowledgement.
  class RecurringIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      int binding = 1, ack = 1;
      stream->encode();
      if (status) status = stream->route(binding) && stream->route(ack) && stream->endofrecord(1);
      note(kCentralManager, RecurringJobArrivedCmd);
    }
  };

  // The answer to a version query, on a connection of its own.
  static void sendVersions(int port, std::vector<std::pair<std::string, int>> versions) {
    auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
    if (sock->connect("127.0.0.1", port, 5000) != 0) {
      delete sock;
      return;
    }
    sock->setTimeouts(15000, 15000);
    CvStream s(sock);
    s.encode();
    int v = 0;
    if (!writePreamble(s, CV_PROTOCOL_VERSION, "127.0.0.1")) return;
    s.decode();
    if (!s.route(v) || !s.skiprecord()) return;
    Vector<string> names(0, 5);
    Vector<int> numbers(0, 5);
    for (auto& e : versions) {
      names.insert(string(e.first.c_str()));
      numbers.insert(e.second);
    }
    s.encode();
    int cmd = ForwardStartdInfoTransaction;
    if (!s.route(cmd) || !names.route(s) || !numbers.route(s) || !s.endofrecord(1)) return;
    int eot = EOCMD;
    s.route(eot);
    s.endofrecord(1);
  }
  class VersionQueryIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      ManagerPeer* p = peers()[kResourceManager];
      if (!p) return;
      int port;
      std::vector<std::pair<std::string, int>> versions;
      {
        std::lock_guard<std::mutex> g(p->lock_);
        port = p->schedd_port_;
        versions = p->versions_;
      }
      if (port) std::thread(sendVersions, port, versions).detach();
      note(kResourceManager, QueryMachineVersionCmd);
    }
  };

  Role role_;
  std::atomic<int> fair_share_interval_{0};
  // The used shares sent, by record name (under lock_).
  FairShareHashtable shares_{"sent"};
  int schedd_port_ = 0;
  std::vector<std::pair<std::string, int>> versions_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<int> got_;
};
