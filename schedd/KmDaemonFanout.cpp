// The hierarchical messages to a step's execution daemons: the start order
// and the job commands that follow it, with the per-machine decision of who
// gets a command, who is counted as already failed and what each machine's
// state becomes.
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "history/HistoryFile.h"
#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "HierarchicalSend.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddJobCmd.h"
#include "ScheddJobStartOrder.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// The list as one text: "[i] name " for each entry.
string destination_text(Vector<string>& list) {
  string text;
  for (int i = 0; i < list.size(); ++i) text += string::format("[%d] %s ", i, list[i].c_str());
  return text;
}

// A machine that went down ends its dispatch without a last report: with
// detailed accounting its usage is recorded as a vacate.
void note_machine_down(KmDaemon* d, KmStep* step, Status* status) {
  // Up to version 219 the daemon's current accounting flags decide; from 220 on the step is asked
  // for its own setting.
  bool detail = step->getOldestCVVersion() <= 219 ? (d->accountingFlags.load() & HistoryFile::A_DETAIL) != 0
                                                  : step->getAcctingDetail();
  if (detail) status->addVacateEvent();
}

// The states in which kill and vacate still send an order. A machine already in REMOVE_PENDING or
// VACATE_PENDING is not among them, so repeating the command does not queue a second order to it.
bool is_active(Status::state_code s) {
  switch (s) {
    case Status::STATE_PENDING:
    case Status::STATE_READY:
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
    case Status::STATE_PREEMPTED:
    case Status::STATE_PREEMPT_PENDING:
    case Status::STATE_RESUME_PENDING:
      return true;
    default:
      return false;
  }
}

}  // namespace

void KmDaemon::sendStartOrders(ScheddStep* ss, KmStep* step) {
  if (step->flagIsSet(Step::FLAG_NO_ALLOCATE)) {
    dprintfx(D_TRANSACTION, "JOB_START: Step %s starting remove for NO_ALLOCATE job.\n", step->id().c_str());
    // No execution daemon runs the step: its submitting program is told
    // instead, and the notice's end takes the step off the submit host.
    Job* job = step->job();
    // For any other job type nothing at all is sent.
    if (job && job->stepType() == Job::INTERACTIVE) tellISS(ss);
    return;
  }
  Vector<string> list(0, 5);
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (ss->machine_list[i]) list.insert(string(ss->machine_list[i]->name()));
  hierarchicalJobStart(ss, step, list, 1, nullptr);
}

void KmDaemon::hierarchicalJobStart(ScheddStep*, KmStep* step, Vector<string>& list, int flag, CvMCluster*) {
  const char* fn =
      "void KmDaemon::hierarchicalJobStart(ScheddStep*, KmStep*, Vector<string>&, Boolean, CvMCluster*)";
  const char* sid = step->id().c_str();
  auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 1);
  // This reference and the one on the order below are held until after the send call, so both
  // objects stay valid here whatever references the send itself takes or drops.
  hc->get_ref(fn);
  step->_fan_out = hc->fanout();
  hc->destination(list);
  if (dprintf_flag_is_set(D_HIERARCHICAL))
    dprintfx(D_HIERARCHICAL, "H_JOB_START: %s: Added destination machines %s for step %s.\n", fn,
             destination_text(list).c_str(), sid);
  dprintfx(D_HIERARCHICAL, "H_JOB_START: %s: Instantiating Job Start Order for step %s.\n", fn, sid);
  auto* order = new ScheddJobStartOrder(step, flag);
  order->get_ref(fn);
  hc->setData(order);
  string self = local_host_name();
  hc->setOriginator(self.c_str());
  dprintfx(D_HIERARCHICAL, "H_JOB_START: %s: HC originator is %s for step %s.\n", fn, self.c_str(), sid);
  start_root_send(hc);
  order->rel_ref(fn);
  hc->rel_ref(fn);
}

// Sorts the step's machines into those that get the command and those reported with it as failed,
// then sends one message for all. Returns 1 if each machine looked at counted as done, also when
// there was none, and 0 if at least one did not.
int KmDaemon::sendCommands(ScheddStep* ss, KmStep* step, int cmd, int* sig) {
  Vector<string> dest(0, 5);
  Vector<string> failed(0, 5);
  long d = static_cast<long>(step->dispatchTime());
  int all_done = 1;
  for (int i = 0; i < ss->machineListCount(); ++i) {
    auto* m = dynamic_cast<ScheddMachine*>(ss->machine_list[i]);
    Status* st = m ? step->machineStatus(m->name()) : nullptr;
    // A machine without a status in this step is passed over and does not affect the result.
    if (!st) continue;
    // The call must stay left of the &&: it also files state changes and fills both lists. With
    // the operands swapped, the first 0 would stop it from running for the remaining machines.
    // Results of 1, 0, 1 still visit all three and give 0.
    all_done = getDestinationNodes(cmd, ss, m, st, dest, failed) && all_done;
  }
  // The failed names travel only with a command: if no machine is to get it, nothing is sent, even
  // when that list has entries.
  if (dest.size() > 0) sendHierJobCmd(step->id(), cmd, dest, &failed, d, sig);
  return all_done;
}

// Decides for one machine: a name in dest gets the command, one in failed is only reported with
// it, and some cases use neither list. The result is 1 when the machine counts as done for
// sendCommands; verify and signal give 1 even for a machine they send to. The step lock must be
// held, since the state may be requeued.
int KmDaemon::getDestinationNodes(int cmd, ScheddStep* ss, ScheddMachine* machine, Status* status,
                                  Vector<string>& dest, Vector<string>& failed) {
  const char* fn =
      "int KmDaemon::getDestinationNodes(int, ScheddStep*, ScheddMachine*, Status*, Vector<string>&, "
      "Vector<string>&)";
  KmStep* step = ss->step;
  const char* sid = step->id().c_str();
  string name(machine->name());
  Status::state_code s = status->state();
  auto requeue = [&](Status::state_code to) REQUIRES(ss) { ss->requeueStep(machine, status, to); };
  switch (cmd) {
    case KillJobCmd:
      // The job never has to be stopped on an idle machine, so the state goes straight to REMOVED
      // without an order.
      if (s == Status::STATE_IDLE) {
        requeue(Status::STATE_REMOVED);
        failed.insert(name);
        return 1;
      }
      if (s == Status::STATE_MACHINE_DOWN) {
        note_machine_down(this, step, status);
        requeue(Status::STATE_REMOVED);
        failed.insert(name);
        return 1;
      }
      if (s == Status::STATE_COMPLETED || s == Status::STATE_REMOVED) {
        failed.insert(name);
        return 1;
      }
      // No execution daemon has such a step, so there is nobody to order and nobody to report as
      // failed.
      if (step->flagIsSet(Step::FLAG_NO_ALLOCATE)) return 1;
      if (is_active(s)) {
        dprintfx(D_TRANSACTION, "%s: Step %s queueing remove order to %s.\n", fn, sid, name.c_str());
        requeue(Status::STATE_REMOVE_PENDING);
        dest.insert(name);
      }
      // Active machines now await their removal, and others, such as one already in
      // REMOVE_PENDING, get no new order; neither counts as done.
      return 0;
    case VerifyJobCmd: {
      int i = ss->machineIndex(machine);
      // A machine not found in the list, or a step without flags, reads as 0 and so is verified.
      int flags = i >= 0 && ss->mach_flags ? ss->mach_flags[i] : 0;
      // Either bit is enough: 0x10 & 0x14 is nonzero and skips the machine, while 0x08 & 0x14 is 0
      // and lets it through.
      if (flags & (0x04 | 0x10)) {
        dprintfx(D_TRANSACTION,
                 "%s: Step %s previous verify request still queued to %s. Not queuing new one.\n", fn, sid,
                 name.c_str());
        return 1;
      }
      // Unlike kill and vacate, verify is also sent to a machine in MACHINE_DOWN.
      if (s == Status::STATE_IDLE || s == Status::STATE_COMPLETED || s == Status::STATE_REMOVED)
        failed.insert(name);
      else
        dest.insert(name);
      return 1;
    }
    case VacateJobCmd:
      if (s == Status::STATE_IDLE) {
        failed.insert(name);
        return 1;
      }
      // Vacate puts a completed machine back to IDLE, where kill leaves it COMPLETED.
      if (s == Status::STATE_COMPLETED) {
        requeue(Status::STATE_IDLE);
        failed.insert(name);
        return 1;
      }
      if (s == Status::STATE_MACHINE_DOWN) {
        note_machine_down(this, step, status);
        requeue(Status::STATE_IDLE);
        failed.insert(name);
        return 1;
      }
      if (is_active(s)) {
        dprintfx(D_TRANSACTION, "%s: Step %s queueing vacate order to %s.\n", fn, sid, name.c_str());
        requeue(Status::STATE_VACATE_PENDING);
        dest.insert(name);
        return 0;
      }
      // These are listed as failed but, unlike the cases above, still return 0.
      if (s == Status::STATE_REJECTED || s == Status::STATE_VACATED) failed.insert(name);
      return 0;
    case CompleteJobCmd:
      // Nothing is left to finish on these machines, so the state is set here and no order goes
      // out. Other states except COMPLETED get the order and keep their state for now.
      if (s == Status::STATE_IDLE || s == Status::STATE_REMOVED) {
        requeue(Status::STATE_COMPLETED);
        return 1;
      }
      if (s == Status::STATE_COMPLETED) return 1;
      dest.insert(name);
      return 0;
    case SignalJobCmd:
      // The state is not looked at: each machine with a status gets the signal.
      dest.insert(name);
      return 1;
    default:
      return 1;
  }
}

void KmDaemon::sendHierJobCmd(const string& step_id, int cmd, Vector<string>& dest, Vector<string>* failed,
                              long dispatch, int* sig) {
  const char* fn =
      "void KmDaemon::sendHierJobCmd(string&, int, Vector<string>&, Vector<string>*, long, int*)";
  auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
  hc->get_ref(fn);
  string text = dprintf_flag_is_set(D_HIERARCHICAL) ? destination_text(dest) : string();
  dprintfx(
      D_HIERARCHICAL,
      "%s: Instantiated Hierachical Communique with transaction %s for step %s. destination list = \" %s\"\n",
      fn, command_name(cmd), step_id.c_str(), text.c_str());
  hc->destination(dest);
  // The 1 is adapter_preemptable, which the overload below passes on only for JobPreemptCmd.
  sendHierJobCmd(hc, step_id, cmd, failed, dispatch, 1, sig);
  hc->rel_ref(fn);
}

void KmDaemon::sendHierJobCmd(HierarchicalCommunique* hc, const string& step_id, int cmd,
                              Vector<string>* failed, long dispatch, int adapter_preemptable, int* sig) {
  const char* fn =
      "void KmDaemon::sendHierJobCmd(HierarchicalCommunique*, string&, int, Vector<string>*, long, Boolean, "
      "int*)";
  auto* c = new ScheddJobCmd;
  c->get_ref(fn);
  c->stepId(step_id);
  c->command(cmd);
  c->dispatchTime(dispatch);
  if (failed && failed->size() > 0) c->failNodes() = *failed;
  if (cmd == JobPreemptCmd) c->adapterPreempable(adapter_preemptable);
  c->signalData(sig ? *sig : 0);
  // The flag tells a signal of 0 from no signal: a pointer to 9 gives data 9 and flag 1, a null
  // pointer gives 0 and 0.
  c->signalFlag(sig ? 1 : 0);
  dprintfx(D_HIERARCHICAL, "H_JOBCMD: %s: Set ScheddJobCmd as data for HierarchicalCommunique for step %s.\n",
           fn, step_id.c_str());
  hc->setData(c);
  string self = local_host_name();
  hc->setOriginator(self.c_str());
  dprintfx(D_HIERARCHICAL, "H_JOBCMD: %s: HC originator is %s for step %s.\n", fn, self.c_str(),
           step_id.c_str());
  start_root_send(hc);
  c->rel_ref(fn);
}

void KmDaemon::removeStartdFiles(KmStep* step, Vector<Vector<string>>& nodes) {
  for (int k = 0; k < nodes.size(); ++k) {
    // Each inner list becomes a message of its own; an empty one would be a message without
    // destinations.
    if (nodes[k].size() == 0) continue;
    Vector<string> none(0, 5);
    sendHierJobCmd(step->id(), RmStartdFilesTx, nodes[k], &none, static_cast<long>(step->dispatchTime()),
                   nullptr);
  }
}

// Takes the destinations from the step's own machine set, whatever their state, and returns 1 even
// when the set is empty and nothing is sent.
int KmDaemon::sendRemoveBarrier(KmStep* step) {
  Vector<string> dest(0, 5);
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = step->getFirstMachine(c); m; m = step->getNextMachine(c))
    dest.insert(string(m->name()));
  Vector<string> none(0, 5);
  if (dest.size() > 0)
    sendHierJobCmd(step->id(), BarrierCmd, dest, &none, static_cast<long>(step->dispatchTime()), nullptr);
  return 1;
}
