#include "StarterProcess.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/CvCluster.h"
#include "ProcessTable.h"
#include "Startd.h"
#include "StartdStep.h"
#include "sdo/ProtocolVersion.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
string core_dump_value() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_string(CV_VarStarterCoreDumpDir) : string();
}
}  // namespace

StarterProcess::~StarterProcess() {
  // Whatever the ended starter's job left in its group goes with it.
  if (getPid() > 0 && Startd::theStartd) Startd::theStartd->tracking.handle_terminated_list(getPid());
  detach();
  if (!event.is_posted()) event.post(-1);
}

std::vector<string> StarterProcess::starterArgs(const string& starter, const string& sid, bool recovery,
                                                const string& comm_dir, const string& core_dir,
                                                const string& freezer_dir) {
  std::vector<string> a{starter, "Corva_starter"};
  if (recovery) a.emplace_back("-r");
  a.emplace_back("-p");
  a.push_back(string::format("%d", CV_STARTER_PROTOCOL_VERSION));
  if (!sid.empty()) {
    a.emplace_back("-s");
    a.push_back(sid);
  }
  a.emplace_back("-c");
  a.push_back(comm_dir);
  if (!core_dir.empty()) {
    a.emplace_back("-C");
    a.push_back(core_dir);
  }
  if (!freezer_dir.empty()) {
    a.emplace_back("-f");
    a.push_back(freezer_dir);
  }
  return a;
}

std::vector<string> StarterProcess::checkpointEnvironment() {
  static const char kSetting[] = "MP_CHECKPOINT=yes";
  std::vector<string> env;
  for (char** e = environ; e && *e; ++e)
    if (strncmp(*e, kSetting, sizeof "MP_CHECKPOINT=" - 1) != 0) env.emplace_back(*e);
  env.emplace_back(kSetting);
  return env;
}

int StarterProcess::spawn(const std::vector<string>& args) {
  std::vector<char*> argv;
  for (const string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  // Made here rather than in the child, which may share the daemon's memory.
  std::vector<string> env;
  std::vector<char*> envp;
  if (enable_checkpointing) {
    env = checkpointEnvironment();
    for (const string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
  }
  int pid = spawnve(&event, -1, nullptr, args[0].c_str(), argv.data(), envp.empty() ? nullptr : envp.data());
  // From here on the pid is this starter's: a snapshot begun later lists
  // its children, not those of an earlier process of the same pid.
  if (pid > 0) spawned_at_ms = ProcessTable::monotonic_ms();
  return pid;
}

int StarterProcess::exec_starter() {
  Startd* d = Startd::theStartd;
  enable_checkpointing = true;
  int pid = spawn(starterArgs(d->starterProgram(), string(), false, d->commDirectory(), core_dump_value(),
                              d->tracking.cvFreezerDir()));
  if (pid < 0) {
    dprintfx(D_ALWAYS, "Can't spawn new Starter Process,  errno %d.\n", errno);
    return -1;
  }
  starterWait();
  return pid;
}

string StarterProcess::hwcounterProgram() {
  const char* v = getenv("CV_HWCOUNTER_PROGRAM");
  return v && *v ? string(v) : string("/usr/local/bin/hwctr");
}

std::vector<string> StarterProcess::hwcounterPrefix(const string& execute_dir, const string& sid, int first_cpu,
                                                    int last_cpu) {
  string out = sid;
  for (char* p = const_cast<char*>(out.c_str()); *p; ++p)
    if (*p == '.') *p = '-';
  return {hwcounterProgram(), "-g", "MEM", "-c", string::format("%d-%d", first_cpu, last_cpu), "-o",
          string::format("%s/%s.txt", execute_dir.c_str(), out.c_str())};
}

int StarterProcess::exec_starter(const string& sid) {
  Startd* d = Startd::theStartd;
  std::vector<string> args;
  bool track = false;
  if (StartdStep* s = d->Starters.getEntry(sid)) {
    track = s->getStepVars().checkpoint() == StepVars::CHECKPOINT_NO;
    bool wrap = (s->_energy_flag & Step::FLAG_ENERGY_ON) && (s->_energy_flag & Step::FLAG_ENERGY_FIRSTTIMERUN) &&
                s->sharingType() == Step::NOT_SHARED;
    s->energy.hwcounter_file = string();
    if (wrap) {
      // The machine's CPU ids: the configured processors, numbered from 0.
      long n = sysconf(_SC_NPROCESSORS_CONF);
      args = hwcounterPrefix(d->executeDirectory(), sid, 0, n > 0 ? static_cast<int>(n) - 1 : 0);
      s->energy.hwcounter_file = args.back();
    }
    s->unref(__PRETTY_FUNCTION__);
  }
  const string& freezer = d->tracking.cvFreezerDir();
  for (string& a : starterArgs(d->starterProgram(), sid, false, d->commDirectory(), core_dump_value(), freezer))
    args.push_back(a);
  int pid = spawn(args);
  if (pid < 0) {
    dprintfx(D_ALWAYS, "Can't spawn new Starter Process, Step %s errno %d.\n", sid.c_str(), errno);
    return -1;
  }
  if (step) step->countActiveStarter();
  if (track) registerWithTracking(sid, pid);
  starterWait();
  return pid;
}

int StarterProcess::exec_recover_starter(const string& sid) {
  Startd* d = Startd::theStartd;
  // A program that cannot be run would only show as a child that exits at
  // once, after which nothing recovers the step: it counts as a failed
  // spawn, and the caller ends the step itself.
  int pid = -1;
  if (access(d->starterProgram().c_str(), X_OK) == 0)
    pid = spawn(
        starterArgs(d->starterProgram(), sid, true, d->commDirectory(), core_dump_value(), d->tracking.cvFreezerDir()));
  if (pid < 0) {
    dprintfx(D_ALWAYS, "Can't spawn new Starter Process in recovery mode, Step %s errno %d.\n", sid.c_str(), errno);
    return -1;
  }
  if (step) step->countActiveStarter();
  starterWait();
  return pid;
}

int StarterProcess::assignJobStep(StartdStep* startd_step) {
  startd_step->ref("StarterProcess::reaper");
  step_id = startd_step->id();
  step = startd_step;
  startd_step->countActiveStarter();
  if (startd_step->getStepVars().checkpoint() == StepVars::CHECKPOINT_NO) registerWithTracking(step_id, getPid());
  return getPid();
}

void StarterProcess::registerWithTracking(const string& sid, int pid) {
  Startd* d = Startd::theStartd;
  int rc = d->tracking.process_tracking_register_job(pid);
  if (rc == 0) return;
  // The job runs on, untracked; no new job comes here until an
  // administrator has looked.
  dprintfx(
      D_ALWAYS,
      "Process tracking failure occured for Step %s, rc=%d, errno=%d. \t\t\t\t\t\t\tStartd no longer able to "
      "track orphan processes as configured. \t\t\t\t\t\t\tAttempting to place Startd into drained state!\n",
      sid.c_str(), rc, ProcessTracking::cfgErrno());
  // On the drain thread: the caller holds the step's lock (and the lists
  // lock for a pre-started starter), and the drain waits for the machine
  // state lock, whose holder may be waiting for that step.
  Startd::startDrainThread();
}

void StarterProcess::initialize() {
  if (seteuid(0) != 0) dprintfx(D_ALWAYS, "Unable to SET_EFFECTIVE_ID(%d)\n", 0);
}

bool StarterProcess::execOnly() const {
  // setfsuid with an id that cannot be taken answers the current one and
  // changes nothing.
  return geteuid() == 0 && static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == 0;
}

void StarterProcess::starterWait() {
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, reaper, this, 1, nullptr);
  if (rc < 0) {
    dprintfx(D_ALWAYS, "Cannot start new thread to wait for starter. rc = %d\n", rc);
    Startd::die(1);
  }
}

void StarterProcess::reaper(void* self) {
  auto* p = static_cast<StarterProcess*>(self);
  p->event.wait();
  StarterTable& table = Startd::theStartd->Starters;
  // A pre-started starter that ended before it was given a step; one that
  // was bound left the lists then, with its step set.
  if (table.prestarters.ended(p)) {
    dprintfx(D_FULLDEBUG, "Prestarted Starter pid %d is deleted from starter table\n", p->getPid());
    delete p;
    return;
  }
  table.reaper(p->getPid(), p->exitStatus(), p->step, p->spawned_at_ms);
  if (p->step) p->step->unref("StarterProcess::reaper");
  delete p;
}
