#include "Environment.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "net/LocalHost.h"
#include "fwork/NetProcess.h"
#include "job/CpuUsage.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "spool/StatusFile.h"
#include "util/Debug.h"

namespace {

// Names a program reads before it runs a line of its own: the dynamic
// loader's, the C library's (the set it refuses for set-id programs) and the
// shells' start-up files and options.
constexpr const char* kPrivilegedPrefixes[] = {"LD_", "BASH_FUNC_"};
constexpr const char* kPrivilegedNames[] = {
    "GLIBC_TUNABLES", "GCONV_PATH",       "GETCONF_DIR",  "HOSTALIASES",
    "LOCALDOMAIN",    "LOCPATH",          "MALLOC_TRACE", "NIS_PATH",
    "NLSPATH",        "RESOLV_HOST_CONF", "RES_OPTIONS",  "TMPDIR",
    "TZDIR",          "BASH_ENV",         "ENV",          "IFS",
    "SHELLOPTS",      "BASHOPTS",
};

// The variables the starter itself keeps in user_env; the user's own never
// reach a privileged child.
constexpr const char* kStarterUserVars[] = {
    "PWD",           "PX_RM_EXEC_STRING", "CORVA_HOSTFILE", "CORVA_TOTAL_TASKS", "CORVA_COMM_DIR",
    "MP_CHECKPOINT", "CORVA_CKPT_FILE",   "MP_CKPTDIR",
};

bool nameIs(const char* entry, const char* name) {
  size_t n = strlen(name);
  return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

bool keepPrivileged(const string& entry, void*) {
  return Environment::privilegedSafe(entry.c_str());
}

const char* programName() {
  return NetProcess::theNetProcess ? NetProcess::theNetProcess->myName() : "Corva_starter";
}

// The administrator epilog's share of user_env: the starter's own
// variables, and a PWD only when the starter can enter that directory.
bool keepEpilogUserVar(const string& entry, void*) {
  const char* text = entry.c_str();
  if (strncasecmp(text, "PWD=", 4) == 0) {
    const char* dir = text + 4;
    if (chdir(dir) == 0) return Environment::privilegedSafe(text);
    int err = errno;
    dprintfx(D_ALWAYS | D_CATALOG, 1, 2,
             "%s: Cannot chdir to %s directory, %s, on %s. uid=%d errno=%d [%s]\n", programName(),
             "user's working directory", dir, local_host_name().c_str(), static_cast<int>(geteuid()), err,
             strerror(err));
    dprintfx(D_ERROR,
             "The PWD environment variable is omitted from the environment when running the epilog.\n");
    return false;
  }
  for (const char* name : kStarterUserVars)
    if (nameIs(text, name)) return Environment::privilegedSafe(text);
  return false;
}

string joinCpus(Vector<int>& cpus) {
  string out;
  for (int i = 0; i < cpus.size(); i++) {
    if (i > 0) out += ",";
    out += cpus[i];
  }
  return out;
}

}  // namespace

int Environment::privilegedSafe(const char* entry) {
  if (!entry) return 0;
  const char* eq = strchr(entry, '=');
  if (!eq || eq == entry) return 0;
  for (const char* prefix : kPrivilegedPrefixes)
    if (strncmp(entry, prefix, strlen(prefix)) == 0) return 0;
  for (const char* name : kPrivilegedNames)
    if (nameIs(entry, name)) return 0;
  return 1;
}

void Environment::initTaskEnv(Step*) {
  task_env.insert("USER=");
  task_env.insert("HOME=");
  task_env.insert("PATH=/usr/sbin:/usr/bsd:/sbin:/usr/bin:/bin:/usr/bin/X11");
  task_env.insert("SHELL=");
}

int Environment::initRSetEnv(Step* step, StatusFile* file, string&) {
  if (!step || step->mode() != Step::PARALLEL || step->nodeCount() == 0) return RC_OK;
  // One write and one flush for all the tasks' entries.
  StatusFile::Group group(file);
  int n = 0;
  for_each_task_instance(step, [&](Node*, Task* t, TaskInstance* ti) {
    if (t->isMaster()) return false;
    n++;
    if (!ti->rsetName().empty()) addPrologVar("RM_RSETTASK" + string(n) + "=" + ti->rsetName(), file, true);
    Vector<int>& cpus = ti->cpuUsage().cpuBArray();
    if (cpus.size() > 0) addPrologVar("RM_CPUTASK" + string(n) + "=" + joinCpus(cpus), file, true);
    return false;
  });
  return RC_OK;
}

void Environment::setPxRmExecString(const string& value) {
  setUserVar("PX_RM_EXEC_STRING", value);
}

void Environment::setPwdVar(const string& value) {
  setUserVar("PWD", value);
}

char** Environment::getPrologEnv() {
  const Part parts[] = {{&prolog_env, keepPrivileged, nullptr}};
  return makeArray(parts, 1);
}

char** Environment::getUeEpilogEnv() {
  const Part parts[] = {
      {&task_env, nullptr, nullptr},   {step_env, nullptr, nullptr},    {&user_env, nullptr, nullptr},
      {&prolog_env, nullptr, nullptr}, {&epilog_env, nullptr, nullptr},
  };
  return makeArray(parts, 5);
}

char** Environment::getEpilogEnv() {
  const Part parts[] = {
      {&task_env, keepPrivileged, nullptr},
      {&user_env, keepEpilogUserVar, nullptr},
      {&prolog_env, keepPrivileged, nullptr},
      {&epilog_env, keepPrivileged, nullptr},
  };
  return makeArray(parts, 4);
}

char** Environment::getSSHEnv() {
  const Part parts[] = {
      {step_env, nullptr, nullptr},
      {&user_env, nullptr, nullptr},
      {&prolog_env, nullptr, nullptr},
  };
  return makeArray(parts, 3);
}

int Environment::restore(StatusFile* file) {
  if (!file) return 1;
  // Both reads run: a step without user prolog variables still needs its
  // recorded prolog list and exit codes for the epilogs.
  int rc = 0;
  int got = file->restore(StatusFile::ENV, user_env);
  if (got != StatusFile::STATUS_FILE_OK) {
    if (got != StatusFile::STATUS_FILE_EOF)
      dprintfx(D_ALWAYS, "Environment restore failed, return = %d\n", got);
    rc = 1;
  }
  got = file->restore(StatusFile::PROLOG_ENV, prolog_env);
  if (got != StatusFile::STATUS_FILE_OK) {
    if (got != StatusFile::STATUS_FILE_EOF)
      dprintfx(D_ALWAYS, "Prolog environment restore failed, return = %d\n", got);
    rc = 1;
  }
  return rc;
}

void Environment::addExitCode(const char* name, int status, StatusFile* file) {
  string entry = string(name) + string(status);
  epilog_env.insert(entry);
  if (file) (void)file->save(StatusFile::PROLOG_ENV, entry);
}

void Environment::setPrologExitStatus(int status, StatusFile* file) {
  addExitCode("CORVA_PROLOG_EXIT_CODE=", status, file);
}

void Environment::setUePrologExitStatus(int status, StatusFile* file) {
  addExitCode("CORVA_USER_PROLOG_EXIT_CODE=", status, file);
}

void Environment::setMasterExitStatus(int status, StatusFile* file) {
  addExitCode("CORVA_JOB_STEP_EXIT_CODE=", status, file);
}

void Environment::setCkptState(const string& value) {
  setUserVar("MP_CHECKPOINT", value);
}

void Environment::setCkptFile(Step* step) {
  if (!step) return;
  StepVars& vars = step->getStepVars();
  string path = vars.ckpt_file[0] == '/' ? vars.ckpt_file : vars.ckpt_dir + "/" + vars.ckpt_file;
  setUserVar("CORVA_CKPT_FILE", path);
}

void Environment::changeCkptFile(Step* step) {
  if (!step) return;
  setUserVar("MP_CKPTDIR", step->getStepVars().ckpt_dir);
}
