// StepServerIn: the execution daemon's side of SendJobStepCmd for an
// in-process test peer. It reads the step id and the starter's pid and
// answers what request() says; unless that is 0 it sends level 0 and the
// job step() hands over (one reference, released here once sent), then
// reads the starter's acknowledgement into finalAck(). Derived keeps what
// it saw under its own lock; status is 0 when the connection failed.
#pragma once

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "fwork/InboundTransAction.h"
#include "job/Job.h"
#include "sdo/CvStream.h"

class StepServerIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    string id;
    int pid = 0;
    status = stream->route(id) && stream->route(pid) && stream->skiprecord();
    if (!status) return;
    int answer = request(id, pid);
    status = send_ack(answer);
    if (!status || answer == 0) return;
    Job* j = step();
    stream->encode();
    stream->routeFlag(make_route_flag(CV_XactStartd, CV_XactStarter, SendJobStepCmd));
    int level = 0;
    Element* e = j;
    status = stream->route(level) && stream->route(e) && stream->endofrecord(1);
    if (j) j->rel_ref("test");
    if (!status) return;
    stream->decode();
    int ack = 0;
    status = stream->route(ack) && stream->skiprecord();
    finalAck(ack);
  }

 protected:
  // The acknowledgement of the request for step id from pid.
  virtual int request(const string&, int) { return 1; }
  // The job holding the requested step, with a reference taken as "test".
  virtual Job* step() = 0;
  // What the starter answered to the job (0 when none could be read).
  virtual void finalAck(int) {}
};
