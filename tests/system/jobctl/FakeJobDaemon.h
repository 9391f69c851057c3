// FakeJobDaemon plays the scheduling daemon and the central manager for the
// job control command on one loopback port: it takes the command's orders
// (JobIdleCmd 205, JobControlResumeCmd 221, JobControlPreemptCmd 222 as the
// scheduling daemon; PrioCmd 38, HoldCmd 40, JobModifyCmd 35 as the central
// manager), records what each carried and who sent it (the authenticated
// peer), and answers the int set for its number (1 by default).
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/CmdParms.h"
#include "api/common/CvHoldParms.h"
#include "api/common/CvModifyParms.h"
#include "api/common/CvPrioParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "tests/system/common/TestPeer.h"

struct JobOrderSeen {
  int command = 0;
  std::string id;                  // the id, or the first id of the parameters' step list
  std::string user;                // the user name field, or the parameters' issuer name
  std::string preempting;          // 222
  int adapter_preemptable = -1;    // 222
  int hold_type = -1;              // 40
  int priority = 0;                // 38
  std::vector<int> types;          // 35
  std::vector<std::string> steps;  // 38, 40, 35
  std::string peer_user;           // the authenticated peer
  bool authenticated = false;
};

class FakeJobDaemon : public TestPeer<FakeJobDaemon> {
 public:
  int start() {
    initialize(0, nullptr);
    for (int c : {JobIdleCmd, JobControlResumeCmd, JobControlPreemptCmd, PrioCmd, HoldCmd, JobModifyCmd})
      commandTable->initCmd(c, "FakeJobOrder", CommandDriver<OrderIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  void answer(int command, int value) {
    std::lock_guard<std::mutex> g(lock_);
    answers_[command] = value;
  }
  std::vector<JobOrderSeen> seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }

 private:
  class OrderIn : public InboundTransAction {
   public:
    void do_command() override {
      FakeJobDaemon* f = self();
      JobOrderSeen o;
      o.command = stream->routeFlag() & 0xffffff;
      stream->decode();
      bool ok = true;
      if (o.command == JobIdleCmd || o.command == JobControlResumeCmd) {
        string id, user;
        ok = stream->route(id) && stream->route(user);
        o.id = id.c_str();
        o.user = user.c_str();
      } else if (o.command == JobControlPreemptCmd) {
        string id, by;
        ok = stream->route(id) && stream->route(by) && stream->route(o.adapter_preemptable);
        o.id = id.c_str();
        o.preempting = by.c_str();
      } else {
        Element* e = nullptr;
        ok = stream->route(e);
        auto* p = dynamic_cast<CmdParms*>(e);
        ok = ok && p;
        if (p) {
          o.user = p->Name.c_str();
          const Vector<string>* steps = nullptr;
          if (auto* h = dynamic_cast<CvHoldParms*>(p)) {
            o.hold_type = h->Type;
            steps = &h->Steplist;
          } else if (auto* r = dynamic_cast<CvPrioParms*>(p)) {
            o.priority = r->Priority;
            steps = &r->Steplist;
          } else if (auto* m = dynamic_cast<CvModifyParms*>(p)) {
            for (int i = 0; i < m->Typelist.size(); ++i) o.types.push_back(m->Typelist[i]);
            steps = &m->Steplist;
          }
          for (int i = 0; steps && i < steps->size(); ++i)
            o.steps.push_back(const_cast<Vector<string>&>(*steps)[i].c_str());
          if (!o.steps.empty()) o.id = o.steps[0];
        }
        if (e) release_element(e);
      }
      status = stream->skiprecord();
      if (!ok || !status) return;
      if (const PeerIdentity* id = peerIdentity()) {
        o.authenticated = id->authenticated;
        o.peer_user = id->user.c_str();
      }
      int answer = 1;
      {
        std::lock_guard<std::mutex> g(f->lock_);
        auto it = f->answers_.find(o.command);
        if (it != f->answers_.end()) answer = it->second;
        f->seen_.push_back(o);
      }
      stream->encode();
      status = stream->route(answer) && stream->endofrecord(1);
    }
  };

  std::mutex lock_;
  std::map<int, int> answers_;
  std::vector<JobOrderSeen> seen_;
};
