#include "EnvironmentBase.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "spool/StatusFile.h"

namespace {

// The release the starter announces to the programs of a step.
constexpr const char* kProductVersion = "1.0.0";
// Longer host lists are left out: the variable would grow past what the
// programs reading it expect.
constexpr int kMaxProcessorListHosts = 128;

string joinInts(Vector<int>& v, int count, const char* sep) {
  string out;
  for (int i = 0; i < count; i++) {
    if (i > 0) out += sep;
    out += v[i];
  }
  return out;
}

const char* stepType(Step* step) {
  switch (step->mode()) {
    case Step::SERIAL:
      return "SERIAL";
    case Step::PARALLEL:
      return step->getStepVars().flagIsSet(STEPVARS_FLAG_MPICHJOB) ? "MPICH PARALLEL" : "PARALLEL";
    case Step::RIDGELINE:
      return "RIDGELINE";
    default:
      return "";
  }
}

// The nice value of the class stanza of the step, empty without one.
string classNice(const string& job_class) {
  CvConfig* c = CvConfig::get_stanza(job_class, CV_ClassType);
  if (!c) return string();
  auto* cls = dynamic_cast<CvClass*>(c);
  string nice = cls ? string(cls->get_nice()) : string();
  c->rel_ref(__PRETTY_FUNCTION__);
  return nice;
}

// The CPU list that binds threads of one task instance: the first CPU, then
// every CPU a stride apart, pass after pass, until threads CPUs are named.
string threadCpuList(Vector<int>& cpus, int c, int threads) {
  int stride = (c + threads - 1) / threads;
  string list;
  list += cpus[0];
  int count = 1;
  for (int pass = 0; pass < stride; pass++) {
    for (int i = pass == 0 ? stride : pass; i < c && count < threads; i += stride) {
      list += ",";
      list += cpus[i];
      count++;
    }
  }
  return list;
}

}  // namespace

void EnvironmentBase::initEnv(Step* step) {
  step_env = step ? step->getStepVars().envRef().variables() : nullptr;
}

void EnvironmentBase::initEnv(Vector<string>* list) {
  step_env = list;
}

void EnvironmentBase::addPrologVar(const string& entry, StatusFile* file, bool record) {
  prolog_env.insert(entry);
  // A lost record only costs a recovering starter this entry; the step goes on.
  if (record && file) (void)file->save(StatusFile::PROLOG_ENV, entry);
}

int EnvironmentBase::initPrologEnv(Step* step, StatusFile* file, string&) {
  if (!step) return RC_OK;
  StepVars& vars = step->getStepVars();
  Job* job = step->job();
  Credential* cred = job ? job->credential() : nullptr;
  CvCluster* cluster = CvConfig::this_cluster;
  // The recorded entries are one update of the status file: one write and
  // one flush, before the prolog that they are for can start.
  StatusFile::Group group(file);

  addPrologVar("PX_RM_BATCH=yes", file, false);
  addPrologVar("CORVABATCH=yes", file, false);
  addPrologVar(string("CORVA_ACTIVE=") + kProductVersion, file, false);
  addPrologVar(string("CORVA_COMM_DIR=") + (cluster ? cluster->get_string(CV_VarCommDirectory) : string()),
               file, false);
  addPrologVar("CORVA_STEP_ID=" + step->id(), file, true);
  addPrologVar("CORVA_STEP_NUMBER=" + string(step->number()), file, true);
  addPrologVar("CORVA_JOB_NAME=" + (job ? job->name() : string()), file, true);
  addPrologVar("CORVA_STEP_NAME=" + step->name(), file, true);
  addPrologVar("CORVA_STEP_OWNER=" + (cred ? cred->userName() : string()), file, true);
  if (Task* master = step->masterTask()) {
    addPrologVar("CORVA_STEP_COMMAND=" + master->taskVars().executable(), file, true);
    addPrologVar("CORVA_STEP_ARGS=" + master->taskVars().execArgs(), file, true);
  }
  addPrologVar("CORVA_STEP_IN=" + vars.input_file, file, true);
  addPrologVar("CORVA_STEP_OUT=" + vars.output_file, file, true);
  addPrologVar("CORVA_STEP_ERR=" + vars.error_file, file, true);
  addPrologVar("CORVA_STEP_INITDIR=" + vars.initial_dir, file, true);
  addPrologVar("CORVA_STEP_CLASS=" + vars.job_class, file, true);
  addPrologVar("CORVA_STEP_ACCT=" + vars.account, file, true);
  addPrologVar("CORVA_STEP_GROUP=" + vars.group, file, true);
  addPrologVar(string("CORVA_STEP_TYPE=") + stepType(step), file, true);
  addPrologVar("CORVA_STARTD_PORT=" + (cluster ? string(cluster->get_startd_stream_port()) : string()), file,
               false);
  addPrologVar("CORVA_STEP_NICE=" + classNice(vars.job_class), file, false);
  addPrologVar("CORVA_PID=" + string(static_cast<int>(getpid())), file, false);
  // Gang scheduling wants a configured preemption support, and memory
  // affinity a resource-set request; this system has neither, so
  // GANG_SCHEDULER, MEMORY_AFFINITY and RM_MEM_AFFINITY are never set.

  if (step->mode() == Step::RIDGELINE) {
    // The step model carries no block for a Ridgeline step: the block is
    // empty and its node count 0, so every value but the names is empty.
    // The block and its size also go into the starter's own environment.
    addPrologVar("CORVA_RG_BLOCK=", file, true);
    setenv("CORVA_RG_BLOCK", "", 1);
    addPrologVar("CORVA_RG_SIZE=", file, true);
    setenv("CORVA_RG_SIZE", "", 1);
    addPrologVar("CORVA_RG_SHAPE=", file, true);
    addPrologVar("CORVA_RG_CONNECTIVITY=", file, true);
    addPrologVar("CORVA_RG_MPS=", file, true);
    addPrologVar("CORVA_RG_IOLINKS=", file, true);
  }

  if (vars.flagIsSet(STEPVARS_FLAG_DSTG_DEPENDENT) && !vars.dstg_dependency.empty()) {
    // The exit code of the input staging step does not travel with the step.
    addPrologVar("CV_DSTG_IN_EXIT_CODE=", file, true);
  }

  int threads = step->_parallel_threads;
  if (threads > 0) {
    string omp = "OMP_NUM_THREADS=" + string(threads);
    if (step_env) {
      for (int i = 0; i < step_env->size(); i++)
        if (strncmp((*step_env)[i].c_str(), "OMP_NUM_THREADS=", 16) == 0) (*step_env)[i] = omp;
    }
    addPrologVar(omp, file, true);

    if (step->mode() == Step::SERIAL) {
      Task* master = step->masterTask();
      TaskInstance* first = master ? master->taskInstance(0) : nullptr;
      if (first && first->cpuUsage().cpuBArray().size() > 0) {
        Vector<int>& cpus = first->cpuUsage().cpuBArray();
        string list = joinInts(cpus, cpus.size(), ",");
        addPrologVar("GOMP_CPU_AFFINITY=" + list, file, true);
        addPrologVar("KMP_AFFINITY=proclist=[" + list + "],explicit", file, true);
      }
    } else {
      int n = 0;
      for_each_task_instance(step, [&](Node*, Task* t, TaskInstance* ti) {
        if (t->isMaster()) return false;
        n++;
        Vector<int>& cpus = ti->cpuUsage().cpuBArray();
        int c = cpus.size();
        if (c == 0) return false;
        addPrologVar("SMPOPTSTASK" + string(n) + "=parthds=" + string(threads) + ":procs=" +
                         threadCpuList(cpus, c, threads),
                     file, true);
        return false;
      });
      addPrologVar("SMPOPTSCOUNT=" + string(n), file, true);
    }
  }

  if (step->flagIsSet(Step::FLAG_BULKXFER)) addPrologVar("MP_USE_BULK_XFER=yes", file, true);
  return RC_OK;
}

void EnvironmentBase::initResourceList(Step*, Vector<string>& hosts, StatusFile* file) {
  if (hosts.size() > kMaxProcessorListHosts) return;
  string entry = "CORVA_PROCESSOR_LIST=";
  for (int i = 0; i < hosts.size(); i++) {
    entry += hosts[i];
    entry += " ";
  }
  addPrologVar(entry, file, true);
}

string* EnvironmentBase::findUserVar(const string& name) {
  string key = name + "=";
  for (Vector<string>* list : {&user_env, step_env}) {
    if (!list) continue;
    for (int i = 0; i < list->size(); i++)
      if (strncmp((*list)[i].c_str(), key.c_str(), key.length()) == 0) return &(*list)[i];
  }
  return nullptr;
}

void EnvironmentBase::setUserVar(const char* name, const string& value) {
  string entry = string(name) + "=" + value;
  if (string* found = findUserVar(name))
    *found = entry;
  else
    user_env.insert(entry);
}

void EnvironmentBase::addUserVar(const string* text) {
  if (text) user_env.insert(*text);
}

void EnvironmentBase::addUserVar(const string* text, StatusFile* file) {
  if (!text) return;
  addUserVar(text);
  if (file) (void)file->save(StatusFile::ENV, *text);
}

char** EnvironmentBase::makeArray(const Part* parts, int count) {
  int total = 0;
  for (int p = 0; p < count; p++)
    if (parts[p].list) total += parts[p].list->size();
  auto** env = static_cast<char**>(calloc(static_cast<size_t>(total) + 1, sizeof(char*)));
  if (!env) return nullptr;
  int at = 0;
  for (int p = 0; p < count; p++) {
    Vector<string>* list = parts[p].list;
    if (!list) continue;
    for (int i = 0; i < list->size(); i++) {
      const string& entry = (*list)[i];
      if (parts[p].keep && !parts[p].keep(entry, parts[p].context)) continue;
      env[at] = strdup(entry.c_str());
      if (!env[at]) {
        freeEnv(env);
        return nullptr;
      }
      at++;
    }
  }
  env[at] = nullptr;
  return env;
}

char** EnvironmentBase::getTaskEnv() {
  const Part parts[] = {
      {&task_env, nullptr, nullptr},
      {step_env, nullptr, nullptr},
      {&user_env, nullptr, nullptr},
      {&prolog_env, nullptr, nullptr},
  };
  return makeArray(parts, 4);
}

void EnvironmentBase::freeEnv(char** env) {
  if (!env) return;
  for (char** e = env; *e; e++) free(*e);
  free(env);
}
