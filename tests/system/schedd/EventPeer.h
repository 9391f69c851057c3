// A registered external scheduler for the scheduling daemon's system
// tests: a peer that reads, acknowledges and records every event the daemon
// delivers to it (RmApiEventCmd), and the registration that points the
// daemon at it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/RmEventContexts.h"
#include "config/SchedulerRegistration.h"
#include "fwork/CommandDriver.h"
#include "sdo/ContextList.h"
#include "tests/system/common/Recorder.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/TestPeer.h"

namespace schedd_test {

// A registered external scheduler: records the type and, for state changes,
// the step id and state of every event delivered to it (RmApiEventCmd).
class EventPeer : public TestPeer<EventPeer> {
 public:
  ~EventPeer() override { stop(); }
  struct Got {
    int type;
    std::string step;
    int state;
  };
  int start(int port) {
    // Every event the daemon sends is read and acknowledged: one it cannot
    // read would be retried, and the events behind it would wait.
    register_rm_event_contexts();
    initialize(0, nullptr);
    commandTable->initCmd(RmApiEventCmd, "RmApiEvent", CommandDriver<EventIn>::run);
    return openStreamListener(port, "127.0.0.1") > 0 ? port : -1;
  }
  bool waitFor(const std::function<bool(const Got&)>& pred, int ms = 15000) { return got_.waitForAny(pred, ms); }
  std::vector<Got> got() { return got_.items(); }

 private:
  class EventIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      int type = 0;
      if (!stream->route(type)) return fail();
      Context* c = Context::allocate_context(type);
      auto* e = dynamic_cast<RmEvent*>(c);
      if (!e) return fail();
      e->get_ref("test");
      bool read = e->routeFastPath(*stream) && stream->skiprecord();
      Got got{type, "", -1};
      if (auto* sc = dynamic_cast<JobStateChangeRmEvent*>(e)) {
        got.step = sc->stepId.c_str();
        got.state = sc->state;
      }
      e->rel_ref("test");
      if (!read || send_ack(0) <= 0) return fail();
      if (EventPeer* p = self()) p->got_.add(got);
    }
    void fail() { status = 0; }
  };
  Recorder<Got> got_;
};

// Registers a scheduler listening on 127.0.0.1 at port for every job, as
// the resource manager does (from the central manager's host); false when
// the request could not be sent.
inline bool register_scheduler(int schedd_port, int port) {
  ScheddClient rm_client(schedd_port, "127.0.0.1");
  if (!rm_client.ok()) return false;
  ContextList<SchedulerRegistration> list;
  SchedulerRegistration* r = SchedulerRegistration::createNew();
  r->set_scheduler_hostname(string("127.0.0.1"));
  r->set_scheduler_port(port);
  ContextList<SchedulerRegistration>::cursor_t at = nullptr;
  list.insert_last(r, at);
  int add = 1;
  return rm_client.command(SchedulerRegistrationCmd) && list.routeFastPath(rm_client.stream()) &&
         rm_client.stream().route(add) && rm_client.stream().endofrecord(1);
}

}  // namespace schedd_test
