/*
 * Writes a step to a stream with the extra fields its destination calls for, and derives machine
 * lists, versions and fair-share charges from the step's machines, clusters and usage. encode
 * sends Step's fields first and then picks the additions by the route flag; decode takes back the
 * field that the spool route adds. The cluster walks share a cursor: firstStepCluster resets it,
 * nextStepCluster moves it and clusterAttribute reads at it. These walks leave a missing cluster
 * set missing; getStepClusters, which decode calls, creates it.
 */
#include "KmStep.h"

#include <ctime>

#include "config/CvMachine.h"
#include "FairShare/FairShareData.h"
#include "FairShare/FairShareHashtable.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "fwork/CvNetProcess.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "QueryMachineVersionOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreGuard.h"
#include "util/Debug.h"

namespace {
constexpr unsigned int kToSpool = 0x26000000;
constexpr unsigned int kToNegotiatorJobList = 0x23000019;
constexpr unsigned int kToJobQuery = 0x2100001f;

// The field id, traced when object routing is traced.
int route_spec(CvStream& s, CV_Specification id) {
  if (dprintf_flag_is_set(D_ROUTE))
    dprintfx(D_ROUTE, "SDO encode var: %s(%d)\n", specification_name(id), static_cast<int>(id));
  int spec = id;
  return s.route(spec);
}

// The id goes out before the object, and when the id fails the object is not tried.
int route_object(CvStream& s, CV_Specification id, Element& e) {
  Element* p = &e;
  return route_spec(s, id) && s.route(p);
}

// An int field as an allocated int element, which is released after.
int route_int(CvStream& s, CV_Specification id, int v) {
  Element* e = Element::allocate_int(v);
  int ok = route_spec(s, id) && s.route(e);
  release_element(e);
  return ok;
}
}  // namespace

Step* KmStep::createKmStep() {
  return new KmStep;
}

StepClusterSet& KmStep::getStepClusters() {
  if (!step_clusters) step_clusters = std::make_unique<StepClusterSet>();
  return *step_clusters;
}

CvMCluster* KmStep::firstStepCluster(UiLink<CvMCluster>*& c) {
  c = nullptr;
  return step_clusters ? step_clusters->attrUiList().next(c) : nullptr;
}

CvMCluster* KmStep::nextStepCluster(UiLink<CvMCluster>*& c) {
  return step_clusters ? step_clusters->attrUiList().next(c) : nullptr;
}

KmClusterAttribute* KmStep::clusterAttribute(UiLink<CvMCluster>*& c) {
  return step_clusters ? step_clusters->attribute(c) : nullptr;
}

int KmStep::encode(CvStream& s) {
  if (!Step::encode(s)) return 0;
  unsigned int route = s.routeFlag();
  if (route == kToSpool) {
    // Having nothing to add is a success, so the answer is 1 and not 0.
    if (!scaleAcross() || !step_clusters) return 1;
    return route_object(s, CV_VarStepClusters, *step_clusters);
  }
  if (route != kToNegotiatorJobList && route != kToJobQuery) return 1;
  // The clusters that took part: those whose central manager sent a job
  // map. The lists hold references of their own and free no cluster.
  ContextList<CvMCluster> clusters;
  ContextList<KmClusterAttribute> attributes;
  UiLink<CvMCluster>* c = nullptr;
  // Both lists are filled in the same pass, so the attribute at a position belongs to the cluster
  // at that position in the other list.
  for (CvMCluster* mc = firstStepCluster(c); mc; mc = nextStepCluster(c)) {
    KmClusterAttribute* a = clusterAttribute(c);
    if (!a || !a->cluster_job_map) continue;
    ContextList<CvMCluster>::cursor_t at = nullptr;
    clusters.insert_last(mc, at);
    ContextList<KmClusterAttribute>::cursor_t at2 = nullptr;
    attributes.insert_last(a, at2);
  }
  // Without a cluster that sent a job map the machine and task counts are left out as well.
  if (clusters.size() == 0) return 1;
  if (!route_object(s, CV_VarStepScaleAcrossClusterList, clusters)) return 0;
  // The two routes part here: a job query gets the attributes and no counts, the job list gets the
  // counts and no attributes.
  if (route == kToJobQuery) return route_object(s, CV_VarStepScaleAcrossClusterAttributes, attributes);
  int machines = 0, tasks = 0;
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = nodes().next(nc); n; n = nodes().next(nc)) {
    Node::machine_cursor_t mc = nullptr;
    for (CvMachine* m = n->getFirstMachine(mc); m; m = n->getNextMachine(mc)) {
      ++machines;
      // A machine without a usage record counts as a machine but adds no tasks. With
      // initiatorCount(0) = 4 and two machines whose usage counts are 1 and 2, machines grows by 2
      // and tasks by 4 + 8 = 12.
      if (NodeMachineUsage* u = n->machineUsage(mc)) tasks += u->count() * n->initiatorCount(0);
    }
  }
  // A count of 0 is not sent, so the reader must take the missing field as no machines; the same
  // holds for the tasks below.
  if (machines != 0 && !route_int(s, CV_VarStepAssignedNodes, machines)) return 0;
  if (tasks > 0 && !route_int(s, CV_VarStepAssignedTasks, tasks)) return 0;
  return 1;
}

int KmStep::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarStepClusters) return Step::decode(id, s);
  return s.route(static_cast<Element&>(getStepClusters()));
}

void KmStep::generateMachineList() {
  if (!scaleAcross()) {
    Step::generateMachineList();
    return;
  }
  // This branch only adds to machines(): entries that are already there are neither removed nor
  // given a new status. When two clusters give the same machine, the status from the cluster met
  // first stays.
  UiLink<CvMCluster>* c = nullptr;
  for (CvMCluster* mc = firstStepCluster(c); mc; mc = nextStepCluster(c)) {
    KmClusterAttribute* a = clusterAttribute(c);
    if (!a) continue;
    UiLink<CvMachine>* mcur = nullptr;
    AttributedSetX<CvMachine, Status>& given = a->machines();
    for (CvMachine* m = given.attrUiList().next(mcur); m; m = given.attrUiList().next(mcur)) {
      Status* st = given.attribute(mcur);
      // add() keeps the entry of a machine already in the set.
      if (st) machines().add(*m, st);
    }
  }
}

// The machines follow the step's settled state. While an end is only pending they still count as
// running, and a step waiting to resume keeps them preempted until its own state changes.
Status::state_code KmStep::establishMachineState() {
  switch (state()) {
    case STATE_PENDING:
      return Status::STATE_PENDING;
    case STATE_STARTING:
      return Status::STATE_READY;
    case STATE_RUNNING:
    case STATE_COMPLETE_PENDING:
    case STATE_REJECT_PENDING:
    case STATE_REMOVE_PENDING:
    case STATE_VACATE_PENDING:
    case STATE_PREEMPT_PENDING:
      return Status::STATE_RUNNING;
    case STATE_COMPLETED:
      return Status::STATE_COMPLETED;
    case STATE_REMOVED:
      return Status::STATE_REMOVED;
    case STATE_PREEMPTED:
    case STATE_RESUME_PENDING:
      return Status::STATE_PREEMPTED;
    default:
      return Status::STATE_UNINITIALIZED;
  }
}

// Names are appended to element 0, which is made when nodes is empty; a caller that passes a
// filled vector keeps its earlier names in front.
void KmStep::getStartdNodes(Vector<Vector<string>>& nodes) {
  if (nodes.size() == 0) nodes.insert(Vector<string>(0, 5));
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = getFirstMachine(c); m; m = getNextMachine(c)) nodes[0].insert(string(m->name()));
}

// The first machine's version replaces the old value, and later ones can only lower it or make it
// unknown. Versions 12, 10, -1, 9 give 12, 10, -1, -1: once the value is -1 a known version no
// longer changes it, though 9 is a valid number.
void KmStep::updateOldestCVVersion() {
  const char* fn = "void KmStep::updateOldestCVVersion()";
  MachineAttrSet<Status>::cursor_t c = nullptr;
  bool first = true;
  for (CvMachine* m = getFirstMachine(c); m; m = getNextMachine(c)) {
    dprintfx(D_LOCKING, "%s: Requesting shared lock for machine %s.\n", fn, m->name());
    // The shared lock covers the reading of the version and the name. It is given up before the
    // next machine's lock is requested, so this walk holds one record lock at a time.
    SemaphoreGuard hold(m->recordLock(), SemaphoreGuard::READ);
    dprintfx(D_LOCKING, "%s: Acquired shared lock for machine %s.\n", fn, m->name());
    int v = m->getLastKnownVersion();
    if (first) {
      setOldestCVVersion(v);
      dprintfx(D_TRANSACTION | D_MACHINE,
               "Initialize the Oldest CV version of Step %s to %d from the first machine (%s) assigned to Step.\n",
               id().c_str(), v, m->name());
      if (v == -1)
        dprintfx(D_TRANSACTION | D_MACHINE, "schedd does not know the machine (%s) protocol version.\n", m->name());
      first = false;
    } else if (v == -1) {
      // An unknown version makes the whole step's unknown.
      dprintfx(D_TRANSACTION | D_MACHINE, "schedd does not know the machine (%s) version.\n", m->name());
      setOldestCVVersion(-1);
    } else if (getOldestCVVersion() != -1 && v < getOldestCVVersion()) {
      dprintfx(D_TRANSACTION | D_MACHINE,
               "The Oldest CV version of Step %s is %d and the CV verison on the machine (%s) assigned to Step is %d.\n",
               id().c_str(), getOldestCVVersion(), m->name(), v);
      setOldestCVVersion(v);
    }
    hold.release();
    dprintfx(D_LOCKING, "%s: Released lock for machine %s.\n", fn, m->name());
  }
}

bool KmStep::ask_nodes_version_to_resmgr() {
  auto* t = new QueryMachineVersionOutboundTransaction;
  // This reference keeps t alive through the queueing call, whatever the queue does with its own;
  // rel_ref below gives it up on success and failure alike.
  t->get_ref("void KmStep::ask_nodes_version_to_resmgr()");
  int rc = CvNetProcess::theCvNetProcess ? CvNetProcess::theCvNetProcess->queueResourceManager(t) : 0;
  t->rel_ref("void KmStep::ask_nodes_version_to_resmgr()");
  return rc > 0;
}

// The result is a table even when no charge can be made: without a job or a credential it is
// returned empty. The user and the group are each charged the full CPU time, not a share of it,
// and the unnamed second argument has no influence.
FairShareHashtable* KmStep::getFairShareData(const char* label, int) {
  string name = string::format("%s %s", label ? label : "", id().c_str());
  auto* table = new FairShareHashtable(name.c_str());
  const rusage64& ru = stepUsageTotal()._ru;
  // Seconds and microseconds are summed apart, and the microseconds may pass one million. User
  // time 3 s 600000 us and system time 1 s 700000 us give 4 + 1.3 = 5.3 seconds.
  double cpu = static_cast<double>(ru.ru_utime_sec + ru.ru_stime_sec) +
               static_cast<double>(ru.ru_utime_usec + ru.ru_stime_usec) / 1e6;
  // A completion date of 0 counts as unset.
  time_t stamp = completionDate() ? completionDate() : time(nullptr);
  Credential* cred = job() ? job()->credential() : nullptr;
  if (!cred) return table;
  if (!cred->userName().empty())
    table->do_insert(new FairShareData((string("USER_") + cred->userName()).c_str(), cpu, stamp));
  if (!cred->groupName().empty())
    table->do_insert(new FairShareData((string("GROUP_") + cred->groupName()).c_str(), cpu, stamp));
  return table;
}
