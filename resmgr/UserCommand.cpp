/*
 * Turns a request's job and step ids into held steps, sends the jobs of those steps, and closes an
 * answer with the ending integer. The collecting methods return or append HeldSteps, whose
 * references keep steps and jobs alive once the tree lock is gone; route_joblist uses them without
 * dropping them, and release_refs has to follow. Locks are held briefly: ids are copied out under
 * a job's lock, and a job is encoded to memory under its lock but sent after it is released.
 */
#include "UserCommand.h"

#include "api/common/QueryParms.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "MachineRouter.h"
#include "ResMgrDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
const char kStepTree[] = "steppath.lock";

// REQUIRES: the step tree's lock held, which keeps the step's job alive.
UserCommand::HeldStep hold(Step* s) {
  // A step without a job gives a null job here; release() tests for that before it drops the
  // reference.
  Job* j = s->job();
  if (j) j->get_ref(__PRETTY_FUNCTION__);
  return UserCommand::HeldStep{s, j};
}
}  // namespace

int UserCommand::check_step(Step*) {
  return 1;
}

UserCommand::StepRefs UserCommand::collect_all_steps() {
  const char* fn = __PRETTY_FUNCTION__;
  StepRefs all;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return all;
  TracedLock g(d->global_steppath.lock, TracedLock::READ, fn, __LINE__, kStepTree);
  d->global_steppath.do_walk([&](Step* s) {
    // The reference is taken inside the walk, while the read lock still keeps the step in the
    // tree.
    s->get_ref(fn);
    all.push_back(hold(s));
  });
  return all;
}

UserCommand::HeldStep UserCommand::find_step(const string& id) {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return HeldStep{nullptr, nullptr};
  TracedLock g(d->global_steppath.lock, TracedLock::READ, fn, __LINE__, kStepTree);
  // Unlike collect_all_steps this takes no step reference of its own. release() drops one in both
  // cases, so here it is the one that comes with the result of do_find.
  Step* s = d->global_steppath.do_find(id);
  HeldStep h = s ? hold(s) : HeldStep{nullptr, nullptr};
  return h;
}

void UserCommand::release(HeldStep& h) {
  if (h.job) h.job->rel_ref(__PRETTY_FUNCTION__);
  if (h.step) h.step->rel_ref(__PRETTY_FUNCTION__);
  // With both pointers nulled, a second release of the same HeldStep does nothing.
  h = HeldStep{nullptr, nullptr};
}

void UserCommand::scan_cmdjoblist(StepRefs* step_list) {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (CmdJobList.size() == 0) {
    dprintfx(D_ALWAYS, "No jobs in the joblist\n");
    return;
  }
  for (int i = 0; i < CmdJobList.size(); ++i) {
    CmdStepFound = 0;
    Job* job = d ? d->jobpath.find(CmdJobList[i]) : nullptr;
    if (job) {
      // The step ids are copied under the job's lock; the steps themselves
      // are then taken from the step tree.
      std::vector<string> ids;
      string label = string::format("Lock for Job %s", job->id().c_str());
      TracedLock g(job->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      Job::cursor_t c = nullptr;
      for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) ids.push_back(s->id());
      // The job's lock is released before find_step takes the step tree's lock, so this method
      // does not nest the two.
      g.release();
      job->rel_ref(fn);
      for (const string& id : ids) {
        HeldStep h = find_step(id);
        // A step can leave the tree between the copying of its id and this look-up; it is then
        // left out without a message.
        if (!h.step) continue;
        // A refused step does not enter the list, so release_refs would not reach it and its
        // references have to be dropped here.
        if (check_step(h.step))
          step_list->push_back(h);
        else
          release(h);
      }
    }
    if (!CmdStepFound) dprintfx(D_ALWAYS, "Job %s does not exist\n", CmdJobList[i].c_str());
  }
}

void UserCommand::scan_cmdsteplist(StepRefs* step_list) {
  if (CmdStepList.size() == 0) {
    dprintfx(D_ALWAYS, "No steps in the steplist\n");
    return;
  }
  for (int i = 0; i < CmdStepList.size(); ++i) {
    HeldStep h = find_step(CmdStepList[i]);
    if (!h.step) {
      dprintfx(D_ALWAYS, "Step %s does not exist\n", CmdStepList[i].c_str());
      continue;
    }
    if (check_step(h.step))
      step_list->push_back(h);
    else
      release(h);
  }
}

bool UserCommand::encode_job(Job* job, std::string& records) {
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.encode();
  // The flag word and version are taken from the real stream, since the bytes must come out as
  // that stream would have written them.
  buf.routeFlag(stream->routeFlag());
  buf.setCommonVersion(stream->getCommonVersion());
  Element* e = job;
  if (!buf.route(e) || !buf.endofrecord(1)) return false;
  // The bytes are copied while buf, which was built on out, still exists.
  records = out->bytes();
  return true;
}

int UserCommand::route_joblist(StepRefs* step_list, int cmdT) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<Job*> jobs;
  std::unordered_set<Job*> noted;
  for (HeldStep& h : *step_list) {
    // The set is filled for all listed steps before the first job is routed, because it is looked
    // up during routing.
    step_ids_list.insert(h.step->id().c_str());
    // insert().second is false for a job met before: steps of jobs A, A, B, A give the routing
    // order A, B.
    if (h.job && noted.insert(h.job).second) jobs.push_back(h.job);
  }
  int rc = 1;
  TransAction* previous = set_current_route_transaction(this);
  for (Job* j : jobs) {
    string label = string::format("Lock for Job %s", j->id().c_str());
    // The mask keeps cmdT out of the top byte: a cmdT of 5 gives 0xC1000005.
    stream->routeFlag(0xC1000000u | (static_cast<unsigned>(cmdT) & 0xFFFFFFu));
    std::string records;
    TracedLock g(j->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
    bool encoded = encode_job(j, records);
    g.release();
    int ok = encoded && stream->route_encoded(records);
    stream->routeFlag(0);
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot send job %s\n", j->id().c_str());
      rc = 0;
      // Leaving by break and not by return lets the previous route transaction be restored and
      // step_ids_list be cleared after a failure too.
      break;
    }
  }
  set_current_route_transaction(previous);
  step_ids_list.clear();
  return rc;
}

void UserCommand::release_refs(StepRefs* step_list) {
  for (HeldStep& h : *step_list) release(h);
  step_list->clear();
}

int UserCommand::ending_value() const {
  if (CmdUser.empty()) return 0;
  const PeerIdentity* id = peerIdentity();
  if (!id || !id->authenticated || id->user.empty()) return 0;
  return CvUserCommand::isAdministrator(id->user) ? 1 : 0;
}

void UserCommand::send_ending_integer() {
  Element* e = Element::allocate_int(ending_value());
  if (!stream->route(e)) dprintfx(D_ALWAYS, "Cannot send ending integer indicator\n");
  // The record is ended even if the integer could not be routed; each failure gets its own log
  // line.
  if (!stream->endofrecord(1)) dprintfx(D_ALWAYS, "Cannot send end of record\n");
  e->deallocate();
}

QueryParms* UserCommand::receive_parms() {
  const char* fn = __PRETTY_FUNCTION__;
  auto* parms = new QueryParms(CMD_FROM_USER);
  // This is the reference the caller receives; on failure it is dropped again below.
  parms->get_ref(fn);
  stream->decode();
  Element* e = parms;
  if (stream->route(e) && stream->skiprecord()) return parms;
  status = 0;
  parms->rel_ref(fn);
  return nullptr;
}

int UserCommand::route_machine_answer(MachineRouter& router) {
  TransAction* previous = set_current_route_transaction(this);
  int sent = router.route_machines(*stream);
  // Restored before the result is tested, so the failure path does not leave this handler
  // installed on the thread.
  set_current_route_transaction(previous);
  if (!sent) {
    status = 0;
    return 0;
  }
  send_ending_integer();
  stream->routeFlag(0);
  return 1;
}

const char* UserCommand::peer_name() const {
  return machine ? machine->name() : "an unknown machine";
}
