/*
 * Builds a run policy from one reading of the configuration and carries the running state of the
 * preceding policy into it. build() fills a new policy from the machine record, the cluster texts
 * and the names configuredClasses() collects. merge() then works on a policy that still points to
 * its predecessor: it pairs classes by name, adds their counts and takes each paired class out of
 * the old policy, so that what remains there is what the configuration no longer names. The old
 * policy is detached last, since both passes read from it.
 */
#include "StartdRunpolicyMerge.h"

#include <strings.h>

#include <cstdint>

#include "PrestartedStarters.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "sdo/CvType.h"
#include "thread/BTreePath.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// Ties the key of an expression in the cluster configuration to the key under which the policy
// stores the same text.
struct Expression {
  CV_Specification cluster_key;
  CV_Specification policy_key;
};
constexpr Expression kExpressions[] = {{CV_VarRunpolicyStart, CV_VarRunpolicyStartExpr},
                                       {CV_VarRunpolicySuspend, CV_VarRunpolicySuspendExpr},
                                       {CV_VarRunpolicyContinue, CV_VarRunpolicyContinueExpr},
                                       {CV_VarRunpolicyVacate, CV_VarRunpolicyVacateExpr},
                                       {CV_VarRunpolicyKill, CV_VarRunpolicyKillExpr}};

// Adds in 64 bits and clamps to the int range, so that INT32_MAX plus 1 stays INT32_MAX instead of
// overflowing.
int add_counts(int a, int b) {
  long long sum = static_cast<long long>(a) + b;
  return sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : static_cast<int>(sum));
}
}  // namespace

std::vector<string> StartdRunpolicyMerge::configuredClasses() {
  std::vector<string> names;
  BTreePath<CvConfig, string>* path = CvConfig::select_tree(CV_ClassType);
  if (!path) return names;
  // Held over the whole walk; the caller gets copies of the names and needs no lock to use them.
  TracedLock g(path->lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "CvClass");
  BT_Path::Levels levels(0, 5);
  // A stanza the last read did not find stays in the tree: it is no class
  // of this reading.
  for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels))
    if (c->isCurrent() || c->getMyName() == "default") names.push_back(c->getMyName());
  return names;
}

CvRunpolicy* StartdRunpolicyMerge::build(CvMachine& m, CvCluster* c) {
  auto* p = new CvRunpolicy;
  p->get_ref(__PRETTY_FUNCTION__);
  p->setMyName(string(m.name()));
  int max_starters = m.get_max_starters();
  p->set_max_tasks_per_machine(max_starters);
  // The node runs no data-staging starters of its own.
  p->set_dstg_max_tasks_per_machine(0);
  int prestarted = PrestartedStarters::correctedCount(m.get_prestarted_starters(), max_starters, 0);
  p->set_prestarted_starters(prestarted);
  if (c)
    for (const Expression& e : kExpressions) p->set_expression(e.policy_key, c->copy_string(e.cluster_key));
  for (const string& name : configuredClasses()) {
    auto rc = Ref<CvRunclass>(new CvRunclass(name, max_starters), __PRETTY_FUNCTION__);
    p->append_runclass_list(rc.get());
  }
  return p;
}

void StartdRunpolicyMerge::merge(CvRunpolicy& now) {
  CvRunpolicy* old = now.getPreviousRunpolicy();
  if (!old) return;
  // Added, not copied: whatever the new policy has counted already stays.
  now.set_starter_inuse(add_counts(now.get_starter_inuse(), old->get_starter_inuse()));
  now.set_dstg_starter_inuse(add_counts(now.get_dstg_starter_inuse(), old->get_dstg_starter_inuse()));
  for (CvRunclass* nc : now.runclasses()) {
    CvRunclass* oc = old->get_runclass(nc->className());
    if (!oc) continue;
    // A full drain is carried over and rules out the partial one. Otherwise the new maximum is
    // compared with the old use: a maximum of 2 with 3 starters in use drains partially, 3 with 3
    // does not.
    if (oc->hasFlag(CvRunclass::RunclassDrain)) {
      nc->setFlag(CvRunclass::RunclassDrain);
    } else if (nc->get_max_jobs_per_class() < oc->get_starter_inuse()) {
      if (!strcasecmp(nc->className().c_str(), "data_stage"))
        dprintfx(
            D_TRANSACTION,
            "class \"%s\" is draining partially(class used starters %d, class max starters %d, machine dstg "
            "max starters %d).\n",
            nc->className().c_str(), oc->get_starter_inuse(), nc->get_max_jobs_per_class(),
            now.get_dstg_max_tasks_per_machine());
      else
        dprintfx(
            D_TRANSACTION,
            "class \"%s\" is draining partially(class used starters %d, class max starters %d, machine max "
            "starters %d).\n",
            nc->className().c_str(), oc->get_starter_inuse(), nc->get_max_jobs_per_class(),
            now.get_max_tasks_per_machine());
      nc->setFlag(CvRunclass::RunclassDrainPartially);
    }
    nc->set_starter_inuse(add_counts(nc->get_starter_inuse(), oc->get_starter_inuse()));
    // An empty old list is not copied, so it cannot wipe out steps the new class already holds.
    if (oc->get_running_steps().size() > 0) nc->set_running_steps(oc->get_running_steps());
    // oc must not be used after this. The removal also keeps the loop below from taking a paired
    // class for one that has gone.
    old->remove_runclass(oc);
  }
  // A class gone from the configuration whose steps still run stays until
  // they end, taking no new step.
  for (CvRunclass* oc : old->runclasses()) {
    if (oc->get_starter_inuse() <= 0) continue;
    oc->setFlag(CvRunclass::RunclassDefunct);
    if (oc->get_max_jobs_per_class() != 0) oc->set_max_jobs_per_class(0);
    // The same class object moves into the new policy with its counts and steps, so nothing is
    // added up here. It has to be listed there before the old list is cleaned.
    now.append_runclass_list(oc);
    dprintfx(D_TRANSACTION, "class \"%s\" is defunct, %d starters in use.\n", oc->className().c_str(),
             oc->get_starter_inuse());
  }
  old->cleanRunclassList();
  now.detachPrevious();
}
