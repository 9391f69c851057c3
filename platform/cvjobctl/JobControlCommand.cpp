#include "JobControlCommand.h"

#include <unistd.h>

#include <vector>

#include "JobControlClient.h"
#include "api/common/CvCancelParms.h"
#include "api/common/CvHoldParms.h"
#include "api/common/CvModifyParms.h"
#include "api/common/CvPrioParms.h"
#include "api/common/TerminateType.h"
#include "config/CommandConfiguration.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "sdo/Element.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/UserName.h"

namespace {

const char kName[] = "cvjobctl";
// The local scheduling daemon listens on every address of its machine.
const char kLocalHost[] = "127.0.0.1";
constexpr int kTimeoutMs = 60000;

bool listed(const Vector<string>& names, const std::string& who) {
  for (int i = 0; i < names.size(); ++i)
    if (std::string(const_cast<Vector<string>&>(names)[i].c_str()) == who) return true;
  return false;
}

struct Setting {
  std::string user;
  bool admin = false;
  int schedd_port = 0;
  std::string cm_host;
  int cm_port = 0;
};

// Fills the issuing fields of manager parameters.
void stamp(CmdParms& p, int command, const Setting& s) {
  p.Cmd = command;
  p.Uid = static_cast<int>(getuid());
  p.Name = s.user.c_str();
  p.Timestamp = time(nullptr);
  enCryptData(&p, p.EncryptionData);
}

Vector<string> id_list(const std::vector<std::string>& ids) {
  Vector<string> v(0, 5);
  for (const std::string& id : ids) v.insert(string(id.c_str()));
  return v;
}

int schedd_orders(const JobControlArgs& a, const Setting& s, FILE* out, FILE* err) {
  const std::string host = a.host.empty() ? kLocalHost : a.host;
  // An administrator's request carries no user name: the daemon then
  // checks that the credential is an administrator's.
  const std::string user = s.admin ? std::string() : s.user;
  int rc = 0;
  for (const std::string& id : a.ids) {
    JobControlClient c;
    std::vector<int> answers;
    bool sent = c.connect("the scheduling daemon", host, s.schedd_port, kTimeoutMs);
    if (sent) {
      switch (a.order) {
        case JobOrder::Cancel:
        case JobOrder::Hold: {
          int type = a.order == JobOrder::Cancel ? TERMINATE_BY_REMOVE
                     : a.system_hold             ? TERMINATE_BY_SYSTEM_HOLD
                                                 : TERMINATE_BY_USER_HOLD;
          sent = c.signalOrder(id, s.user, type, user, 0, 0, answers);
          break;
        }
        case JobOrder::Idle:
        case JobOrder::Resume: {
          int v = 0;
          sent = c.userOrder(a.order == JobOrder::Idle ? JobIdleCmd : JobControlResumeCmd, id, user, v);
          answers.push_back(v);
          break;
        }
        case JobOrder::Preempt: {
          int v = 0;
          sent = c.preemptOrder(id, "", 0, v);
          answers.push_back(v);
          break;
        }
        default:
          sent = false;
      }
    }
    if (!sent) {
      fprintf(err, "%s: %s\n", kName, c.error().c_str());
      rc = 1;
      continue;
    }
    // A job id gets one answer per step, in the job's order.
    for (size_t k = 0; k < answers.size(); ++k) {
      std::string which = answers.size() > 1 ? id + " (step " + std::to_string(k + 1) + ")" : id;
      fprintf(out, "%s: %s\n", which.c_str(), answerText(a.order, a.system_hold, answers[k]).c_str());
      if (!answerAccepted(a.order, answers[k])) rc = 1;
    }
  }
  return rc;
}

int manager_order(const JobControlArgs& a, const Setting& s, FILE* out, FILE* err) {
  if (s.cm_host.empty()) {
    fprintf(err, "%s: the configuration names no central manager (CENTRAL_MANAGER_LIST)\n", kName);
    return 1;
  }
  int command = 0;
  Ref<CmdParms> parms;
  if (a.by_user) {
    auto* p = new CvCancelParms(CMD_FROM_USER);
    parms = Ref<CmdParms>(p, kName);
    p->Userlist = id_list(a.ids);
    command = RemoveCmd;
  } else if (a.order == JobOrder::Release) {
    auto* p = new CvHoldParms(CMD_FROM_USER);
    parms = Ref<CmdParms>(p, kName);
    p->Type = CV_HOLD_RELEASE;
    p->Steplist = id_list(a.ids);
    command = HoldCmd;
  } else if (a.order == JobOrder::Priority) {
    auto* p = new CvPrioParms(CMD_FROM_USER);
    parms = Ref<CmdParms>(p, kName);
    p->Priority = a.priority;
    p->Steplist = id_list(a.ids);
    command = PrioCmd;
  } else {
    auto* p = new CvModifyParms(CMD_FROM_USER);
    parms = Ref<CmdParms>(p, kName);
    int limit_bits = MODIFY_EXTEND_HARD_WCLIMIT | (a.soft_too ? MODIFY_EXTEND_SOFT_WCLIMIT : 0);
    if (a.set_wall_clock)
      p->addChange(WALL_CLOCK_LIMIT | limit_bits, Element::allocate_int64(a.wall_clock_seconds));
    if (a.add_wall_clock)
      p->addChange(WCLIMIT_ADD_MIN | limit_bits, Element::allocate_int64(a.wall_clock_minutes));
    if (!a.job_class.empty()) p->addChange(JOB_CLASS, Element::allocate_string(string(a.job_class.c_str())));
    p->Steplist = id_list(a.ids);
    command = JobModifyCmd;
  }
  stamp(*parms, command, s);
  JobControlClient c;
  int answer = 0;
  if (!c.connect("the central manager", s.cm_host, s.cm_port, kTimeoutMs) ||
      !c.managerOrder(command, *parms, answer)) {
    fprintf(err, "%s: %s\n", kName, c.error().c_str());
    return 1;
  }
  fprintf(out, "%s\n", managerAnswerText(a.order, answer).c_str());
  return answer > 0 ? 0 : 1;
}

}  // namespace

bool answerAccepted(JobOrder order, int answer) {
  return goesToCentralManager(order) ? answer > 0 : answer == 1;
}

std::string answerText(JobOrder order, bool system_hold, int answer) {
  const char* no_step = "no such job or step here (it may have ended already)";
  const char* not_owner = "refused: only the job's owner or an administrator may do that";
  switch (order) {
    case JobOrder::Cancel:
    case JobOrder::Hold:
      switch (answer) {
        case 1:
          return order == JobOrder::Cancel ? "removal ordered"
                 : system_hold             ? "put on system hold"
                                           : "put on user hold";
        case -1:
          return "the scheduling daemon could not read the request";
        case -2:
          return no_step;
        case -3:
          // The owner may hold a step, but only an administrator may put it
          // on system hold.
          return order == JobOrder::Hold && system_hold
                     ? "refused: only the job's owner may hold it, and only an administrator on system hold"
                     : not_owner;
        default:
          break;
      }
      break;
    case JobOrder::Idle:
      switch (answer) {
        case 1:
          return "back to idle";
        case -2:
          return not_owner;
        case -3:
          return "not vacated, rejected or on hold: it cannot be put back to idle";
        case -4:
          return no_step;
        default:
          break;
      }
      break;
    case JobOrder::Preempt:
      switch (answer) {
        case 1:
          return "preemption ordered";
        case -2:
          return no_step;
        case -3:
          return "cannot be preempted (not running, never preempted, or preemption is not available here)";
        case -4:
          return "the scheduling daemon could not send the preempt order";
        default:
          break;
      }
      break;
    case JobOrder::Resume:
      switch (answer) {
        case 1:
          return "resume ordered";
        case -2:
          return no_step;
        case -3:
          return not_owner;
        case -4:
          return "neither running nor preempted: nothing to resume";
        case -5:
          return "the scheduling daemon could not send the resume order";
        default:
          break;
      }
      break;
    default:
      return managerAnswerText(order, answer);
  }
  return "unexpected answer " + std::to_string(answer);
}

std::string managerAnswerText(JobOrder order, int answer) {
  if (answer == -1) return "the central manager could not read the request";
  if (answer == 0)
    return "nothing changed: the central manager knows no waiting or running step of that name that you may "
           "change";
  if (answer < 0) return "unexpected answer " + std::to_string(answer);
  std::string n = std::to_string(answer) + (answer == 1 ? " step" : " steps");
  switch (order) {
    case JobOrder::Release:
      return n + " released";
    case JobOrder::Priority:
      return "priority set for " + n;
    case JobOrder::Modify:
      return "modification sent for " + n;
    case JobOrder::Cancel:
      return "removal ordered for " + n;
    default:
      return n;
  }
}

int jobControlMain(int argc, char** argv, FILE* out, FILE* err) {
  JobControlArgs a;
  std::string why;
  if (!parseJobControlArgs(argc, argv, a, why)) {
    fprintf(err, "%s: %s\n%s", kName, why.c_str(), jobControlUsage());
    return 2;
  }
  if (a.help) {
    fputs(jobControlUsage(), out);
    return 0;
  }
  Thread::initialize();
  Setting s;
  s.user = user_name_of(getuid()).c_str();
  if (s.user.empty()) {
    fprintf(err, "%s: the user id %d has no account name here\n", kName, static_cast<int>(getuid()));
    return 1;
  }
  CvCluster* cluster = read_command_configuration(kName, err);
  if (!cluster) return 1;
  s.admin = listed(cluster->get_administrator_list(), s.user);
  s.schedd_port = cluster->get_schedd_stream_port();
  const Vector<string>& cms = cluster->get_central_manager_list();
  if (cms.size() > 0) s.cm_host = const_cast<Vector<string>&>(cms)[0].c_str();
  s.cm_port = cluster->get_int(CV_VarCentralManagerStreamPort);
  return goesToCentralManager(a) ? manager_order(a, s, out, err) : schedd_orders(a, s, out, err);
}
