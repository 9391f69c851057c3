/*
 * Keeps the record of one cluster in a multicluster setup: a routed flag word guarded by a
 * semaphore, and the machine and transaction queue of its central manager. The flag methods take
 * cluster_cm_lock around their access to the word, and do_insert does the same when a value
 * arrives for it. drainNegotiator and unBlockNegotiator hand their work to the queue, so
 * setCmQueue has to come first; without a queue they log a message and return.
 */
#include "config/CvMCluster.h"

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "net/MachineQueue.h"
#include "sdo/FieldRoute.h"
#include "thread/LockTrace.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarClusterFlags, "CV_VarClusterFlags"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_CvMClusterORIGIN, "CV_CvMClusterORIGIN"},
    {CV_VarMClusterName, "CV_VarMClusterName"},
    {CV_CvMClusterMAX, "CV_CvMClusterMAX"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
ContextRegistrar g_reg(CV_MClusterType, [] { return static_cast<Context*>(new CvMCluster); });

const char kLock[] = "cluster_cm_lock";
}  // namespace

CvMCluster::CvMCluster()
    : CvConfig(kTable),
      cluster_cm_lock(1, 0, Semaphore::SEM_DEFAULT),
      bits_(CV_CvMClusterORIGIN, CV_CvMClusterMAX) {}

CvMCluster::~CvMCluster() {
  cluster_cm_queue.reset();
  cm_machine_.reset(__PRETTY_FUNCTION__);
}

int CvMCluster::flagIsSet(int testFlag) {
  TracedLock g(cluster_cm_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLock);
  // One common bit is enough when testFlag holds several: with the word at 6, testing 4 or 12
  // gives 1 and testing 8 gives 0.
  int set = (testFlag & get_int(CV_VarClusterFlags)) != 0;
  g.release();
  return set ? 1 : 0;
}

int CvMCluster::flags() {
  TracedLock g(cluster_cm_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLock);
  int f = get_int(CV_VarClusterFlags);
  return f;
}

int CvMCluster::set_cluster_up(int up) {
  static const char kFunction[] = "bool_t CvMCluster::set_cluster_up(Boolean)";
  TracedLock g(cluster_cm_lock, TracedLock::WRITE, kFunction, 189, kLock, 198);
  // The word is read and written under the same exclusive lock, so no other flag change can fall
  // in between. From 2, up gives 6 and returns 1; a second up finds the bit set, leaves 6 and
  // returns 0.
  int f = get_int(CV_VarClusterFlags);
  int changed = 0;
  if (up && !(f & CLUSTER_UP)) {
    mutableValues().setInt(CV_VarClusterFlags, f | CLUSTER_UP);
    changed = 1;
  } else if (!up && (f & CLUSTER_UP)) {
    mutableValues().setInt(CV_VarClusterFlags, f & ~CLUSTER_UP);
    changed = 1;
  }
  setChangeBit(CV_VarClusterFlags);
  return changed;
}

void CvMCluster::set_flags(int set_bits, int clear_bits) {
  TracedLock g(cluster_cm_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLock);
  // Clearing comes after setting, so a bit named in both arguments ends up clear: word 2, set 12,
  // clear 4 gives 14 and then 10.
  set_int(CV_VarClusterFlags, (get_int(CV_VarClusterFlags) | set_bits) & ~clear_bits);
}

int CvMCluster::do_insert(CV_Specification id, Element* value) {
  // Only the flag word needs the lock; the other identifiers go straight to the base class.
  if (id != CV_VarClusterFlags) return CvConfig::do_insert(id, value);
  TracedLock g(cluster_cm_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLock);
  return CvConfig::do_insert(id, value);
}

void CvMCluster::drainNegotiator() {
  if (!cluster_cm_queue) {
    dprintfx(D_ALWAYS,
             "%s: An attempt was made to use the NULL cluster_cm_queue data member, for cluster %s, to drain "
             "negotiator transactions. There is likely to be an error in the CV configuration. The function "
             "call is bypassed.\n",
             __PRETTY_FUNCTION__, name.c_str());
    return;
  }
  cluster_cm_queue->drainQueue(drainTimeoutMs);
}

void CvMCluster::unBlockNegotiator() {
  if (!cluster_cm_queue) {
    dprintfx(
        D_ALWAYS,
        "%s: An attempt was made to use the NULL cluster_cm_queue data member, for cluster %s, to unblock "
        "negotiator transactions. There is likely to be an error in the CV configuration. The function "
        "call is bypassed.\n",
        __PRETTY_FUNCTION__, name.c_str());
    return;
  }
  cluster_cm_queue->unBlockQueue(cm_machine_.get());
}

void CvMCluster::setCmMachine(CvMachine* m) {
  cm_machine_ = Ref<CvMachine>(m, __PRETTY_FUNCTION__);
}

void CvMCluster::setCmQueue(MachineQueue* q) {
  cluster_cm_queue = Ref<MachineQueue>(q, nullptr);
}

CvMCluster* CvMCluster::locate(Element& key) {
  string text;
  // A key that yields no string, or a process with no local cluster set, gives null before any
  // lookup.
  if (!take_string(&key, text) || !CvConfig::this_cluster) return nullptr;
  return CvConfig::this_cluster->getRemoteCluster(text);
}
