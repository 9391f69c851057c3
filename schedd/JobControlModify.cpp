// The central manager's modification of queued and running steps: each
// change of the request applied to each listed step under its lock, the
// step rewritten in the spool, and, when the central manager runs a gang or
// programming-interface scheduler, the wall-clock change sent on to the
// execution daemon of the step's primary machine.
#include <cinttypes>

#include "ExtendWallClockLimitsOutboundTransaction.h"
#include "JobControl.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "api/common/CvModifyParms.h"
#include "config/CvMachine.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
constexpr char kLockLabel[] = "LmDaemon::jobModifyCommand";
constexpr int kFlagBits =
    MODIFY_EXTEND_HARD_WCLIMIT | MODIFY_EXTEND_SOFT_WCLIMIT | MODIFY_CM_EXTERNAL_SCHEDULER;

int64_t as_int64(Element* v) {
  int64_t n = 0;
  if (v && v->type() != CV_StringType) v->to_int64(n);
  return n;
}

int as_int(Element* v) {
  int n = 0;
  if (v && v->type() != CV_StringType) v->to_int(n);
  return n;
}

string as_string(Element* v) {
  string s;
  if (v && v->type() == CV_StringType) v->to_string(s);
  return s;
}

// Whether value is of the kind the change op reads: a string for the named
// changes, a number for the others. The changes that read nothing take any.
bool value_fits(int op, Element* value) {
  switch (op) {
    case JOB_CLASS:
    case ACCOUNT_NO:
    case CLUSTER_OPTION:
      return value && value->type() == CV_StringType;
    case WCLIMIT_ADD_MIN:
    case WALL_CLOCK_LIMIT:
    case STEP_PREEMPTABLE:
    case SYSPRIO:
    case RG_ROTATE:
    case STARTDATE:
    case JOB_TRACE:
      return value && (value->type() == CV_IntegerType || value->type() == CV_Integer64Type);
    default:
      return true;
  }
}

bool data_staging(StepVars& vars) {
  return vars.flagIsSet(STEPVARS_FLAG_STAGE_IN_STEP | STEPVARS_FLAG_STAGE_OUT_STEP);
}

// Sets one limit (the hard or the soft value of the current and the
// original limit) to the new values and logs both changes.
void set_limit(CvLimit& current, CvLimit& original, bool hard, int64_t new_current, int64_t new_original) {
  const char* which = hard ? "Hard" : "Soft";
  int64_t old_current = hard ? current.hard() : current.soft();
  int64_t old_original = hard ? original.hard() : original.soft();
  int64_t c = i64toi32(new_current);
  int64_t o = i64toi32(new_original);
  if (hard) {
    current.hard(c);
    original.hard(o);
  } else {
    current.soft(c);
    original.soft(o);
  }
  dprintfx(D_FULLDEBUG, "Current %s Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", which,
           static_cast<long long>(old_current), static_cast<long long>(c));
  dprintfx(D_FULLDEBUG, "Original %s Wall Clock Limit: old:  %lld sec. new: %lld sec.\n", which,
           static_cast<long long>(old_original), static_cast<long long>(o));
}
}  // namespace

void JobControl::modifySteps(CvModifyParms& p) {
  ModifyFlags flags;
  for (int k = 0; k < p.Steplist.size(); ++k) {
    const string& sid = p.Steplist[k];
    ScheddStep* ss = d_.findStep(sid, kLockLabel);
    if (!ss) {
      dprintfx(D_ALWAYS, "MODIFY: Cannot find step %s. No modification will be done.\n", sid.c_str());
      continue;
    }
    {
      StepLockGuard hold(ss, TracedLock::WRITE, kLockLabel);
      if (ss->step) {
        for (int i = 0; i < p.Typelist.size() && i < p.Datalist.size(); ++i)
          modifyStep(ss, p.Typelist[i], p.Datalist[i], flags);
        d_.startPreserveStepThread(ss->step);
      }
    }
    ss->rel_stepRef(kLockLabel);
  }
}

void JobControl::modifyStep(ScheddStep* ss, int type, Element* value, ModifyFlags& flags) {
  KmStep* step = ss->step;
  StepVars& vars = step->getStepVars();
  const char* sid = ss->ssid.c_str();
  if (type & MODIFY_EXTEND_HARD_WCLIMIT) {
    dprintfx(D_FULLDEBUG, "MODIFY: extend hard wall clock limit.\n");
    flags.hard = true;
  }
  if (type & MODIFY_EXTEND_SOFT_WCLIMIT) {
    dprintfx(D_FULLDEBUG, "MODIFY: extend soft wall clock limit.\n");
    flags.soft = true;
  }
  if (type & MODIFY_CM_EXTERNAL_SCHEDULER) {
    dprintfx(D_FULLDEBUG, "MODIFY: CM is running GANG or API scheduler.\n");
    flags.gang = true;
  }
  int op = type & ~kFlagBits;
  if (!value_fits(op, value)) {
    // A string where a number of seconds belongs must not become a limit
    // of 0; the change is skipped like one that does not apply.
    dprintfx(D_ALWAYS, "MODIFY: The value of change %d for step %s is not of its kind; it is skipped.\n", op,
             sid);
    return;
  }
  switch (op) {
    case WCLIMIT_ADD_MIN:
    case WALL_CLOCK_LIMIT: {
      bool add = op == WCLIMIT_ADD_MIN;
      int64_t v = as_int64(value);
      CvLimit& cur = vars.writeWallClockLimit();
      CvLimit& orig = vars.writeOrigWallClockLimit();
      // The execution daemon adds what it is sent to its limits: a new
      // limit travels as its distance from the old one, taken before the
      // daemon's own copy changes.
      int64_t hard_inc = add ? v * 60 : v - cur.hard();
      int64_t soft_inc = add ? v * 60 : v - cur.soft();
      // An unlimited limit (negative) stays unlimited when extended.
      auto extended = [&](int64_t old) { return old < 0 ? old : old + v * 60; };
      if (flags.hard)
        set_limit(cur, orig, true, add ? extended(cur.hard()) : v, add ? extended(orig.hard()) : v);
      if (flags.soft)
        set_limit(cur, orig, false, add ? extended(cur.soft()) : v, add ? extended(orig.soft()) : v);
      if (!flags.gang) break;
      CvMachine* primary = ss->getPrimaryMachine();
      if (!primary) {
        dprintfx(D_ALWAYS, "No primary machine is found for step %s\n", sid);
        break;
      }
      dprintfx(D_FULLDEBUG,
               "MODIFY: CM is running GANG or API: send wall clock limit change request to Startd on %s.\n",
               primary->name());
      string node(primary->name());
      int index = ss->machineIndex(primary);
      auto queue = [&](int64_t inc, int hard, int soft) {
        Ref<ExtendWallClockLimitsOutboundTransaction> t(
            new ExtendWallClockLimitsOutboundTransaction(ss, index, inc, hard, soft, node), kLockLabel);
        if (!d_.queueToStartd(primary, t.get()))
          dprintfx(D_ALWAYS, "MODIFY: Cannot queue wall clock limit change of step %s to Startd on %s.\n",
                   sid, node.c_str());
      };
      // A hard and a soft limit set to one value from two different old
      // values need two distances.
      if (flags.hard && flags.soft && hard_inc != soft_inc) {
        queue(hard_inc, 1, 0);
        queue(soft_inc, 0, 1);
      } else {
        queue(flags.hard ? hard_inc : soft_inc, flags.hard ? 1 : 0, flags.soft ? 1 : 0);
      }
      break;
    }
    case JOB_CLASS: {
      string cls = as_string(value);
      if (data_staging(vars)) {
        dprintfx(D_TRANSACTION, "MODIFY: Cannot update JOB_CLASS from %s to %s for step %s.\n",
                 vars.job_class.c_str(), cls.c_str(), sid);
        break;
      }
      vars.job_class = cls;
      dprintfx(D_FULLDEBUG, "MODIFY: Updated JOB_CLASS to %s for step %s.\n", cls.c_str(), sid);
      break;
    }
    case ACCOUNT_NO:
      vars.account = as_string(value);
      dprintfx(D_FULLDEBUG, "MODIFY: Updated ACCOUNT_NO to %s for step %s.\n", vars.account.c_str(), sid);
      break;
    case STEP_PREEMPTABLE: {
      int v = as_int(value);
      if (data_staging(vars)) {
        dprintfx(D_TRANSACTION, "MODIFY: Cannot update PREEMPTABLE to %d for data staging step %s.\n", v,
                 sid);
      } else if (vars.flagIsSet(STEPVARS_FLAG_SCALE_ACROSS)) {
        dprintfx(D_TRANSACTION, "MODIFY: Cannot update PREEMPTABLE to %d for scale across step %s.\n", v,
                 sid);
      } else {
        step->_preemptable = v ? 1 : 0;
        dprintfx(D_FULLDEBUG, "MODIFY: Updated PREEMPTABLE to %d for step %s.\n", step->_preemptable, sid);
      }
      break;
    }
    case SYSPRIO:
      step->setFlag(Step::FLAG_SYSPRIO_FIXED);
      break;
    case RG_ROTATE:
      if (as_int(value))
        vars.setFlag(STEPVARS_FLAG_RG_ROTATE);
      else
        vars.clearFlag(STEPVARS_FLAG_RG_ROTATE);
      break;
    case CLUSTER_OPTION: {
      string option = as_string(value);
      vars.clusterOption(option);
      dprintfx(D_FULLDEBUG, "MODIFY: Updated CLUSTER_OPTION to %s for step %s.\n", option.c_str(), sid);
      break;
    }
    case STARTDATE:
      vars.start_date = as_int(value);
      dprintfx(D_FULLDEBUG, "MODIFY: Updated STARTDATE to %d for step %s.\n",
               static_cast<int>(vars.start_date), sid);
      break;
    case JOB_TRACE:
      step->_trace = as_int(value);
      dprintfx(D_FULLDEBUG, "MODIFY: Updated TRACE to %d for step %s.\n", step->_trace, sid);
      break;
    default:
      // The consumable and resource requirements, the block geometry and
      // the class and queue priorities are not kept in the step's record
      // here: the change is logged and nothing else happens.
      dprintfx(D_ALWAYS, "MODIFY: Change %d is not kept for step %s; nothing changes.\n", op, sid);
      break;
  }
}
