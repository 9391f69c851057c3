// UserCommand is the base of the resource manager's query handlers (jobs,
// job summaries, machines): the request's filter lists and flags word, the
// collection of steps from the job and step trees, the routing of their
// jobs and the ending integer that closes every answer.
//
// The ending integer is 1 when the requesting user is an administrator and
// 0 otherwise. The user is the authenticated identity of the connection
// (peerIdentity()), never the name the parameters carry; a handler that
// leaves CmdUser empty (the machine queries) always answers 0.
//
// Ownership: every HeldStep holds one reference on its step and, when the
// step had a job when it was collected, one on that job; release_refs drops
// both. Jobs are read and routed under their job lock taken shared.
// Thread safety: one handler object serves one request on its transaction
// thread; nothing here is shared with other threads.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "fwork/CvUserCommand.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class Job;
class MachineRouter;
class QueryParms;
class Step;

class UserCommand : public CvUserCommand {
 public:
  // A collected step and the job it belonged to then (null when none).
  struct HeldStep {
    Step* step;
    Job* job;
  };
  using StepRefs = std::vector<HeldStep>;

  UserCommand() = default;
  ~UserCommand() override = default;

  // Whether a step belongs in the answer; the base accepts every step.
  virtual int check_step(Step* resd_step);

  // For each id of CmdJobList: the steps of that job that check_step
  // accepts. An unknown id is logged and the others are still served.
  void scan_cmdjoblist(StepRefs* step_list);
  // For each id of CmdStepList: that step when check_step accepts it.
  void scan_cmdsteplist(StepRefs* step_list);
  // Routes the jobs of the listed steps, each job once in the order first
  // met, with route-flag words carrying cmdT; while a job is routed
  // step_ids_list holds the listed steps' ids. 1 when all were sent (or
  // there was none), 0 after the first failure.
  int route_joblist(StepRefs* step_list, int cmdT);
  // Encodes job into records as this transaction's stream would route it
  // now (its route-flag word and version), for route_encoded once the job's
  // lock is released: a client that reads slowly never holds a job lock.
  // REQUIRES the job's lock (shared at least). False when it cannot be
  // encoded.
  bool encode_job(Job* job, std::string& records);
  void release_refs(StepRefs* step_list);
  // Writes the ending integer and ends the record with flush. REQUIRES:
  // the stream is set to encode. Failures are logged.
  void send_ending_integer();
  // The value of the ending integer for this request.
  int ending_value() const;

  // Reads the request's parameters (a QueryParms from a user) and the end
  // of their record. The caller holds the one reference on the result.
  // Null when they cannot be read: status is then 0, nothing is logged or
  // answered; the handler does both as its command says.
  QueryParms* receive_parms();
  // Routes what router collected, with this handler installed as the
  // calling thread's route transaction, then the ending integer, and clears
  // the route-flag word. REQUIRES: the stream is set to encode. 0 when the
  // stream failed: status is then 0 and no ending integer is sent; the
  // handler logs it.
  int route_machine_answer(MachineRouter& router);
  // The peer machine's name for the log ("an unknown machine" when none).
  const char* peer_name() const;

  // Every step of the step tree, collected under the tree's lock taken
  // shared, in key order.
  static StepRefs collect_all_steps();
  // The step of that id, held, or a HeldStep of nulls.
  static HeldStep find_step(const string& id);
  static void release(HeldStep& h);

  Vector<string> CmdUserList{0, 5};
  Vector<string> CmdHostList{0, 5};
  Vector<string> CmdStepList{0, 5};
  Vector<string> CmdJobList{0, 5};
  Vector<string> CmdGroupList{0, 5};
  Vector<string> CmdClassList{0, 5};
  // The ids of the steps of the answer while it is routed (looked up for
  // every step routed, hence a set).
  std::unordered_set<std::string> step_ids_list;
  int CmdT = 0;
  int CmdStepFound = 0;
  int check_host = 0;
};
