/*
 * Receives a start order with a ready-made placement and turns it into a running step. do_command
 * reads and checks the parameters, looks the step up, and under its write lock lets
 * assign_resources rebuild the nodes before KmDaemon::initiateStepStart takes over; the int answer
 * goes out last. Placement has two shapes: place_serial uses one machine, while place_parallel
 * folds machines with equal task counts into one node. Both work from the model node and task read
 * before saveNodes, and finish with refreshMachineList.
 */
#include "RmStartJobStepInboundTransaction.h"

#include <cerrno>
#include <ctime>

#include "api/common/RmStartJobStepParms.h"
#include "config/CvMachine.h"
#include "net/PeerIdentity.h"
#include "job/CvNetworkUsage.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Task.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/BitArray.h"
#include "util/Debug.h"

namespace {
constexpr char kLabel[] = "RmStartJobStepInboundTransaction::do_command";
constexpr char kAssign[] = "RmStartJobStepInboundTransaction::assign_resources";

// True only when the daemon's own machine record exists, is a CvMachine and carries the fenced
// flag; a missing record counts as not fenced. The reference from ownMachine is given back on both
// outcomes of the cast.
bool daemon_fenced(KmDaemon* d) {
  Machine* m = d->ownMachine();
  if (!m) return false;
  auto* own = dynamic_cast<CvMachine*>(m);
  bool fenced = own && own->get_schedd_fenced();
  m->rel_ref(kLabel);
  return fenced;
}

// Adds the named machine to node; the usage record the node pairs with it,
// or null when the machine could not be added.
NodeMachineUsage* add_machine(Node* node, const char* name) {
  if (!name) return nullptr;
  Machine* m = Machine::get_machine(name);
  if (!m) return nullptr;
  // cm is the same object as m, so the reference is dropped only after the node has taken the
  // machine and the usage was looked up by its name.
  auto* cm = dynamic_cast<CvMachine*>(m);
  if (cm) node->addMachine(*cm);
  NodeMachineUsage* usage = cm ? node->machineUsage(cm->name()) : nullptr;
  m->rel_ref(kAssign);
  if (!usage) dprintfx(D_ALWAYS, "%s: machine %s could not be added to the step.\n", kAssign, name);
  return usage;
}

// Each listed CPU number becomes one set bit: a list of 0 and 2 sets bits 0 and 2. A null list
// gives an empty set. The object is new, and the callers pass it on in the list for cpuUsages.
CpuUsage* cpu_usage_of(const cvr_task_data& t) {
  BitArray cpus;
  for (int i = 0; t.cpu_list && i < t.cpu_count; ++i) cpus.set(t.cpu_list[i]);
  return new CpuUsage(cpus);
}

void place_serial(KmStep* step, const cvr_job_step_resouce& r, Node* model_node, Task* model_task) {
  // The node count before expanding is the index of the node about to be appended: with 0 nodes
  // before, the new one is node 0.
  int before = step->nodeCount();
  step->expandStep(1, 1, model_node, model_task, nullptr);
  Node* node = step->getNode(before);
  if (!node) return;
  if (Task* t = node->task(0)) t->taskType(Task::MASTER);
  // assign_resources has already refused a serial step without a machine entry, so entry 0 exists.
  // Further entries are not looked at.
  const cvr_machine_data& entry = r.machine_list[0];
  NodeMachineUsage* usage = add_machine(node, entry.machine_name);
  if (usage && entry.task_list && entry.task_count > 0 && entry.task_list[0].cpu_count > 0 &&
      entry.task_list[0].cpu_list) {
    Vector<CpuUsage*> list(0, 5);
    list.insert(cpu_usage_of(entry.task_list[0]));
    usage->cpuUsages(list);
  }
  step->refreshMachineList();
}

// The first node with a task that is not the master task and has count
// instances, or null.
Node* node_for(KmStep* step, int count) {
  // The master task is skipped because it would distort the match: a node with a master and a task
  // of 4 instances must match a machine with 4 tasks, not one with 1.
  for (int i = 0; i < step->nodeCount(); ++i) {
    Node* n = step->getNode(i);
    ContextList<Task>::cursor_t c = nullptr;
    for (Task* t = n ? n->tasks().next(c) : nullptr; t; t = n->tasks().next(c))
      if (!t->isMaster() && t->numTasks() == count) return n;
  }
  return nullptr;
}

void add_master_task(KmStep* step, Node* node) {
  auto* master = new Task;
  master->taskType(Task::MASTER);
  master->numTasks(1);
  // Only the executable fields are copied from the step's own master task. Without such a task the
  // new one has just its type and its single instance.
  if (Task* model = step->masterTask()) {
    TaskVars& from = model->taskVars();
    TaskVars& to = master->taskVars();
    to._executable = from._executable;
    to._exec_args = from._exec_args;
    to._exec_path = from._exec_path;
    to._exec_size = from._exec_size;
    to._executable_index = from._executable_index;
  }
  node->addTask(master);
}

// Machines with the same number of tasks share one Node. Entries with 4, 4 and 2 tasks give two
// nodes: the first entry creates a node, the second raises that node's minimum and maximum
// instances by 1, and the third creates another node.
void place_parallel(KmStep* step, const cvr_job_step_resouce& r, Node* model_node, Task* model_task) {
  Job* job = step->job();
  bool interactive = job && job->stepType() == Job::INTERACTIVE;
  for (int i = 0; r.machine_list && i < r.machine_count; ++i) {
    const cvr_machine_data& entry = r.machine_list[i];
    Node* node = node_for(step, entry.task_count);
    if (node) {
      node->minInstances(node->minInstances() + 1);
      node->maxInstances(node->maxInstances() + 1);
      // Ids of a further machine are added to the same task, behind those of the machines before
      // it, so they follow the order of the machine list.
      Task* t = entry.task_list ? node->getAnyNonMasterTask() : nullptr;
      for (int j = 0; t && j < entry.task_count; ++j) t->taskIds().insert(entry.task_list[j].task_id);
    } else {
      Vector<int> ids(0, 5);
      for (int j = 0; entry.task_list && j < entry.task_count; ++j) ids.insert(entry.task_list[j].task_id);
      // Without a task list a null pointer is passed instead of an empty vector, which keeps "no
      // ids given" apart from "no ids".
      step->expandStep(1, entry.task_count, model_node, model_task, entry.task_list ? &ids : nullptr);
      node = step->getNode(step->nodeCount() - 1);
      if (!node) continue;
      // A count of 1 means the node just made is the step's only one, so at most the first node
      // gets a master task. Interactive jobs get none.
      if (!interactive && step->nodeCount() == 1) add_master_task(step, node);
    }
    NodeMachineUsage* usage = add_machine(node, entry.machine_name);
    if (usage && entry.task_list) {
      Vector<CpuUsage*> list(0, 5);
      for (int j = 0; j < entry.task_count; ++j) list.insert(cpu_usage_of(entry.task_list[j]));
      usage->cpuUsages(list);
    }
  }
  for (int i = 0; r.network_usage_list && i < r.network_usage_count; ++i)
    step->addNetworkUsage(RmStartJobStepInboundTransaction::makeNetworkUsage(r.network_usage_list[i], i));
  step->refreshMachineList();
}
}  // namespace

// 0 lets the request through, 1 refuses it. Authentication is tested first, so the cluster_daemon
// mark of an unauthenticated peer counts for nothing.
int RmStartJobStepInboundTransaction::commandFilter() {
  const PeerIdentity* id = peerIdentity();
  if (!id || !id->authenticated) return 1;
  if (id->cluster_daemon) return 0;
  // With no CmdUser this holds only for an administrator.
  return cmdUserMatchesPeer() ? 0 : 1;
}

// Any mode other than CVR_US_MODE is treated as IP with no windows, and any network type other
// than switch or multilink as ethernet. The position serves as context id, so the third entry of
// the list gets 2.
CvNetworkUsage* RmStartJobStepInboundTransaction::makeNetworkUsage(const cvr_network_usage& n, int position) {
  auto* u = new CvNetworkUsage;
  u->setNetworkId(n.network_id);
  u->setInstances(n.instances);
  if (n.mode == CVR_US_MODE) {
    u->subsystem(CvNetworkUsage::US);
    u->windows(1);
  } else {
    u->subsystem(CvNetworkUsage::IP);
    u->windows(0);
  }
  u->setAdapterMemory(0);
  u->setProtocols(string(n.protocol ? n.protocol : ""));
  u->setContextId(position);
  if (n.network_type == CVR_SWITCH_NETWORK)
    u->setNetworkType(CvNetworkUsage::SWITCH_NETWORK);
  else if (n.network_type == CVR_MULTILINK_NETWORK)
    u->setNetworkType(CvNetworkUsage::MULTILINK_NETWORK);
  else
    u->setNetworkType(CvNetworkUsage::ETHERNET_NETWORK);
  u->collectiveGroups(n.collective_groups);
  u->immediateSendBuffers(n.imm_send_buffers);
  return u;
}

int RmStartJobStepInboundTransaction::assign_resources(KmStep* step, RmStartJobStepParms* parms) {
  const cvr_job_step_resouce& r = parms->resource();
  Step::parallel_mode mode = step->mode();
  bool serial = mode == Step::SERIAL || mode == Step::RIDGELINE;
  // This test must stay ahead of saveNodes: a refused step has to keep its nodes unchanged.
  if (serial && (r.machine_count < 1 || !r.machine_list)) {
    dprintfx(D_ALWAYS,
             "Resource Manager JOB_START: Step %s has no machine in its placement; it is not started.\n",
             step->id().c_str());
    return -1;
  }
  // Pattern for the nodes that expandStep makes. Either pointer may be null and is handed on as it
  // is.
  Node* model_node = step->getNode(0);
  Task* model_task = model_node ? model_node->task(0) : nullptr;
  step->saveNodes();
  // A step in none of these modes gets no placement here; it only passes through addTaskInstances
  // and counts as done.
  if (serial)
    place_serial(step, r, model_node, model_task);
  else if (mode == Step::PARALLEL || mode == Step::MPICH)
    place_parallel(step, r, model_node, model_task);
  step->addTaskInstances();
  return 0;
}

void RmStartJobStepInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  dprintfx(D_FULLDEBUG, "Got start Job Step command\n");
  auto* parms = new RmStartJobStepParms(CMD_FROM_USER);
  // This reference is paired with the rel_ref on both ways out. freeResource comes before it each
  // time, while the object is certain to exist.
  parms->get_ref(kLabel);
  stream->decode();
  int ok = stream->route(static_cast<Element&>(*parms));
  if (ok) ok = parms->verify_content();
  // A missing daemon takes the same way out as unreadable parameters: status 0 and no answer.
  if (!ok || !d) {
    dprintfx(D_ALWAYS, "Could not receive start job step parms, errno=%d.\n", errno);
    status = 0;
    parms->freeResource();
    parms->rel_ref(kLabel);
    return;
  }
  stream->skiprecord();

  // Stays -1 when assign_resources refuses the placement; the other outcomes overwrite it.
  int answer = -1;
  ScheddStep* ss = nullptr;
  const string& sid = parms->stepId();
  const bool fenced = daemon_fenced(d);
  if (fenced) {
    dprintfx(D_ALWAYS, "JOB_START: Could not start the job, the schedd is currently fenced.\n");
    answer = -5;
  } else {
    dprintfx(D_COMMAND_TRACE | D_ALWAYS, "@@@ JOB_START: Step id %s received from the Resource Manager.\n",
             sid.c_str());
    ss = d->findStep(sid, kLabel);
    // A record without its KmStep is handled as an unknown step. Clearing ss after the release
    // leads to answer -2 and keeps the end of the method from releasing it twice.
    if (ss && !ss->step) {
      ss->rel_stepRef(kLabel);
      ss = nullptr;
    }
  }
  // The idle test and the placement fall under one write hold, so two start requests cannot both
  // find the step idle and place it.
  StepLockGuard stepHold(ss, TracedLock::WRITE, kLabel);
  if (!fenced) {
    if (ss) {
      KmStep* step = ss->step;
      if (step->state() != Step::STATE_IDLE) {
        dprintfx(D_ALWAYS, "Resource Manager JOB_START:  Step  %s whose state is %s  cannot be started.\n",
                 sid.c_str(), Step::stateName(step->state()));
        answer = -3;
      } else if (assign_resources(step, parms) == 0) {
        // Set before the start, since ScheddJobCmd::reportFailure compares this time with the one
        // in a failure report to tell runs apart.
        step->dispatchTime(time(nullptr));
        step->startdEnforceWallClock(parms->startdEnforceWallClock());
        answer = d->initiateStepStart(ss, step);
      }
    } else {
      dprintfx(D_ALWAYS, "JOB_START:  Step %s cannot be found in Schedd.\n", sid.c_str());
      answer = -2;
    }
  }
  // status tells whether the answer went out, not whether the step started. A lost answer does not
  // undo a start.
  status = send_ack(answer);
  if (!status)
    dprintfx(D_ALWAYS, "Could not send ack after receiving start job step parms, errno=%d.\n", errno);
  if (ss) {
    // The lock goes first: dropping the reference may end the record, and the guard must not touch
    // it afterwards.
    stepHold.release();
    ss->rel_stepRef(kLabel);
  }
  parms->freeResource();
  parms->rel_ref(kLabel);
}
