/*
 * Evaluates the machine's policy expressions, for one step or for the machine alone. Each
 * evaluation copies the expression's text from the machine's run policy or the cluster
 * configuration and resolves its names through a Names object made for that call. The entry points
 * differ in how they treat an expression that cannot be evaluated: jobMatch refuses the step,
 * machineBoolean throws, and machineStart answers -1.
 */
#include "StartdRunPolicy.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "config/CvConfig.h"
#include "config/CvRunpolicy.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/PolicyExpression.h"

namespace {

// Ties an expression's name to its two keywords. A keyword without a row here is read from the
// cluster even when the machine has a run policy.
struct Key {
  const char* name;
  CV_Specification id;         // the cluster keyword
  CV_Specification policy_id;  // the text in the machine's run policy
};
constexpr Key kKeys[] = {{"START", CV_VarRunpolicyStart, CV_VarRunpolicyStartExpr},
                         {"SUSPEND", CV_VarRunpolicySuspend, CV_VarRunpolicySuspendExpr},
                         {"CONTINUE", CV_VarRunpolicyContinue, CV_VarRunpolicyContinueExpr},
                         {"VACATE", CV_VarRunpolicyVacate, CV_VarRunpolicyVacateExpr},
                         {"KILL", CV_VarRunpolicyKill, CV_VarRunpolicyKillExpr}};

// The text of the machine's current run policy; a machine without one (a
// daemon's record before its first reading) takes the cluster's.
std::string expression_text(StartdMachine* m, CV_Specification key) {
  // keyOf answers 0 for an unknown name, which ends here as an empty text.
  if (!key) return std::string();
  if (m) {
    // The text is copied while the lock is held, so it does not depend on the policy object
    // afterwards. The lock is released on return, before readMachine takes it during the
    // evaluation.
    MachineLockGuard hold(*m, __PRETTY_FUNCTION__);
    if (CvRunpolicy* p = m->getCurrentRunpolicy())
      for (const Key& k : kKeys)
        if (k.id == key) return std::string(p->expression(k.policy_id).c_str());
  }
  CvCluster* c = CvConfig::this_cluster;
  return c ? std::string(c->copy_string(key).c_str()) : std::string();
}

// The machine's values are read once per evaluation, and only when the
// expression names one of them.
class Names {
 public:
  Names(StartdMachine* m, int state_timer, time_t now) : m_(m), state_timer_(state_timer), now_(now) {}

  // Looks a name up without regard to case and answers false for one it does not know. StateTimer
  // is a point in time and StateTime the age since then: with now at 1000 and a timer of 940,
  // StateTime is 60.
  bool operator()(const std::string& name, double& v) {
    const char* n = name.c_str();
    if (!strcasecmp(n, "CurrentTime")) return set(v, static_cast<double>(now_));
    if (!strcasecmp(n, "StateTimer")) return set(v, state_timer_);
    if (!strcasecmp(n, "StateTime")) return set(v, static_cast<double>(now_ - state_timer_));
    // The index found here selects from values_, so this list, the loop's bound and readMachine
    // must change together.
    static const char* const machine_names[] = {"LoadAvg",        "Cpus", "Memory",
                                                "FreeRealMemory", "Disk", "KeyboardIdle"};
    for (int i = 0; i < 6; ++i)
      if (!strcasecmp(n, machine_names[i])) {
        // Without a machine these names count as unknown, while the time names above still
        // resolve.
        if (!m_) return false;
        if (!read_) readMachine();
        return set(v, values_[i]);
      }
    return false;
  }

 private:
  static bool set(double& v, double x) {
    v = x;
    return true;
  }
  void readMachine() {
    // One hold of the lock covers all six reads, so an expression that combines values sees them
    // from the same moment.
    MachineLockGuard hold(*m_, __PRETTY_FUNCTION__);
    values_[0] = m_->get_load_average();
    values_[1] = m_->get_cpus();
    values_[2] = static_cast<double>(m_->get_real_memory());
    values_[3] = static_cast<double>(m_->get_free_real_memory());
    values_[4] = static_cast<double>(m_->get_disk());
    values_[5] = m_->get_int(CV_VarKeyboardIdle);
    read_ = true;
  }

  StartdMachine* m_;
  int state_timer_;
  time_t now_;
  bool read_ = false;
  double values_[6] = {};
};

}  // namespace

// Case matters here, unlike for the names inside an expression; a null name gives 0.
CV_Specification StartdRunPolicy::keyOf(const char* name) {
  for (const Key& k : kKeys)
    if (name && !strcmp(name, k.name)) return k.id;
  return 0;
}

int StartdRunPolicy::jobMatch(StartdMachine* machine, StartdStep& step, time_t now) {
  Names names(machine, step.StateTimer, now);
  std::string why;
  PolicyExpression::Result r =
      PolicyExpression::evaluate(expression_text(machine, CV_VarRunpolicyStart), names, PolicyExpression::kTrue, &why);
  if (r == PolicyExpression::kError) {
    dprintfx(D_ALWAYS, "JOB_START: Step %s Can't evaluate \"START\" expression.\n", step.id().c_str());
    dprintfx(D_ALWAYS, "JOB_START: START: %s\n", why.c_str());
    // An expression that cannot be evaluated keeps the step from starting, just as a false one
    // does.
    return 0;
  }
  if (r == PolicyExpression::kFalse) {
    dprintfx(D_ALWAYS, "JOB_START: Step %s \"START\" expression returns FALSE.\n", step.id().c_str());
    return 0;
  }
  return 1;
}

bool StartdRunPolicy::machineBoolean(const char* name, StartdMachine* machine, StartdStep& step, time_t now) {
  Names names(machine, step.StateTimer, now);
  std::string why;
  PolicyExpression::Result r =
      PolicyExpression::evaluate(expression_text(machine, keyOf(name)), names, PolicyExpression::kFalse, &why);
  if (r == PolicyExpression::kError) {
    dprintfx(D_ALWAYS, "%s expression of step %s: %s\n", name, step.id().c_str(), why.c_str());
    // Thrown as a pointer, so a handler has to catch CvError* and not a reference.
    throw new CvError(1, CvError::SEVERROR, nullptr, "Can't evaluate machine boolean \"%s\"\n", name);
  }
  return r == PolicyExpression::kTrue;
}

// No step is involved, so now serves as the state timer and StateTime evaluates to 0. The error
// keeps a value of its own, -1, because reevaluateStart must not take it for a change to false.
int StartdRunPolicy::machineStart(StartdMachine* machine, time_t now) {
  Names names(machine, static_cast<int>(now), now);
  std::string why;
  PolicyExpression::Result r =
      PolicyExpression::evaluate(expression_text(machine, CV_VarRunpolicyStart), names, PolicyExpression::kTrue, &why);
  if (r == PolicyExpression::kError) {
    dprintfx(D_ALWAYS, "START: %s\n", why.c_str());
    return -1;
  }
  return r == PolicyExpression::kTrue ? 1 : 0;
}
