// StepServerIn: the execution daemon's side of SendJobStepCmd for an
// in-process test peer, or the scheduling daemon's (sender()). It reads the
// step id and the starter's pid and answers what request() says; unless
// that is 0 it sends the level() (the execution daemon only) and the job
// step() hands over (one reference, released here once sent), then reads
// the starter's acknowledgement into finalAck(). Derived keeps what it saw
// under its own lock; status is 0 when the connection failed.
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
    stream->routeFlag(make_route_flag(sender(), CV_XactStarter, SendJobStepCmd));
    int node_level = level();
    Element* e = j;
    status = (sender() != CV_XactStartd || stream->route(node_level)) && stream->route(e) && stream->endofrecord(1);
    if (j) j->rel_ref("test");
    if (!status) return;
    stream->decode();
    int ack = 0;
    status = stream->route(ack) && stream->skiprecord();
    finalAck(ack);
  }

 protected:
  // The daemon answering: CV_XactStartd or CV_XactSchedd.
  virtual int sender() { return CV_XactStartd; }
  // The node's level in the step's tree, as the execution daemon sends it.
  virtual int level() { return 0; }
  // The acknowledgement of the request for step id from pid.
  virtual int request(const string&, int) { return 1; }
  // The job holding the requested step, with a reference taken as "test".
  virtual Job* step() = 0;
  // What the starter answered to the job (0 when none could be read).
  virtual void finalAck(int) {}
};
