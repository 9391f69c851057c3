/*
 * Implements both requests on one shared conversation. exchange passes over the request, sends the
 * two ids, turns the stream round to read the acknowledgement, and reports whether all of that
 * worked; the info request stops there, while the error request goes on to have the job manager
 * reject the step.
 */
#include "RgJobInfoInboundTransaction.h"

#include <cerrno>

#include "RgJobErrorInboundTransaction.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

bool RgJobInfoInboundTransaction::exchange(string& block_id, string& step_id) {
  Starter* st = Starter::theStarter;
  // No step of this system carries a block: the id is empty.
  block_id = string();
  step_id = st ? st->step_id_arg : string();
  // The request carries nothing: its record is passed over first.
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return false;
  }
  dprintfx(D_ALWAYS, "%s Ridgeline block id %s.\n", Starter::step_id, block_id.c_str());
  dprintfx(D_ALWAYS, "%s Ridgeline Job Name %s.\n", Starter::step_id, step_id.c_str());
  stream->encode();
  // This id and the step id below share one record: endofrecord is called only after the second,
  // and a failure on either ends the exchange.
  if (!stream->route(block_id)) {
    dprintfx(D_ALWAYS, "%s Could not send Ridgeline block id to API, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return false;
  }
  if (!stream->route(step_id) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Could not send Ridgeline job name to API, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return false;
  }
  stream->decode();
  int ack = 0;
  // Only the arrival of the acknowledgement matters; its value is not looked at.
  if (!stream->route(ack) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s Could not receive ack or skip record from API, errno=%d.\n", Starter::step_id,
             errno);
    status = 0;
    return false;
  }
  return true;
}

void RgJobInfoInboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "%s Receiving request for Ridgeline job info.\n", Starter::step_id);
  string block, step;
  // The result needs no check, since exchange has already set status to 0 on failure and nothing
  // follows.
  exchange(block, step);
}

void RgJobErrorInboundTransaction::do_command() {
  dprintfx(D_ALWAYS, "%s Receiving request for Ridgeline job error.\n", Starter::step_id);
  string block, step;
  if (!exchange(block, step)) return;
  Starter* st = Starter::theStarter;
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m) {
    dprintfx(D_ALWAYS, "%s No job manager: the block failure is ignored.\n", Starter::step_id);
    return;
  }
  string message = "Ridgeline Step " + step + " is rejected because block " + block + " failed to boot.";
  m->rejectOrder(message);
}
