// Environment is the job environment of a step in the starter: the lists of
// EnvironmentBase, the arrays for each kind of child, the per-task variables,
// the single variables the starter sets, the exit codes the epilogs read, and
// the rebuilding of the recorded lists in a recovering starter. The job
// manager holds one by value for the step's life.
//
// Arrays, lists in the order joined:
//   getTaskEnv     task_env, the job's environment, user_env, prolog_env
//   getUeEpilogEnv the same, then epilog_env
//   getSSHEnv      the job's environment, user_env, prolog_env
//   getPrologEnv   prolog_env
//   getEpilogEnv   task_env, the starter's own user_env variables, prolog_env,
//                  epilog_env
// The administrator prolog and epilog run under the product's account, so
// their arrays never hold the job's environment or variables the user named:
// of user_env only the variables the starter itself sets there (PWD,
// PX_RM_EXEC_STRING, CORVA_HOSTFILE, CORVA_TOTAL_TASKS, CORVA_COMM_DIR and
// the checkpoint settings) reach the epilog, and every variable that steers
// the dynamic loader, the C library or a shell at start-up (LD_*,
// GLIBC_TUNABLES, BASH_ENV, IFS and the like) is left out of both arrays.
//
// Ownership, thread safety and failures: as EnvironmentBase. The arrays are
// released with freeEnv.
#pragma once

#include "EnvironmentBase.h"

class Environment : public EnvironmentBase {
 public:
  Environment() = default;

  // The base variables of user programs: USER=, HOME=, SHELL= (left for the
  // user-identity start to fill) and the default PATH.
  void initTaskEnv(Step* step);
  // Parallel steps: RM_RSETTASK<n> and RM_CPUTASK<n> for every task
  // instance that is not the master task's, appended to prolog_env and
  // recorded as PROLOG_ENV. Answers RC_OK; message is unused.
  int initRSetEnv(Step* step, StatusFile* file, string& message);

  // Set-or-replace of PX_RM_EXEC_STRING and PWD (not recorded).
  void setPxRmExecString(const string& value);
  void setPwdVar(const string& value);

  char** getPrologEnv();
  char** getUeEpilogEnv();
  // Enters each PWD of user_env as the starter's working directory; one that
  // cannot be entered is logged and left out of the array.
  char** getEpilogEnv();
  char** getSSHEnv();

  // Reads the ENV records into user_env and the PROLOG_ENV records into
  // prolog_env. 0 when both were read, 1 otherwise (a read failure other
  // than no records is logged); what was read is kept either way.
  int restore(StatusFile* file);

  // Exit codes (raw wait status, signed decimal) of the administrator prolog,
  // the user environment prolog and the master task: appended to epilog_env
  // and recorded as PROLOG_ENV.
  void setPrologExitStatus(int status, StatusFile* file);
  void setUePrologExitStatus(int status, StatusFile* file);
  void setMasterExitStatus(int status, StatusFile* file);

  // Checkpoint settings, by set-or-replace: MP_CHECKPOINT=value,
  // CORVA_CKPT_FILE=the step's checkpoint file (under its checkpoint
  // directory when the name is relative), MP_CKPTDIR=the checkpoint
  // directory.
  void setCkptState(const string& value);
  void setCkptFile(Step* step);
  void changeCkptFile(Step* step);

  // Whether an entry may be given to a child that runs with the product's
  // privileges: 0 for a text without a name or for a loader, C library or
  // shell start-up variable.
  static int privilegedSafe(const char* entry);

 private:
  void addExitCode(const char* name, int status, StatusFile* file);
};
