// EnvironmentBase holds the lists that make up the environment of the
// programs the starter runs for a job step, and the operations that the
// prolog list and the task array need:
//   prolog_env  the system's variables of the step (CORVA_*, thread and CPU
//               binding, processor list);
//   epilog_env  the exit codes of the prologs and the master task;
//   user_env    variables announced by the user environment prolog and
//               single variables set by the starter and its step managers;
//   task_env    the base variables of every user program;
//   step_env    the job's own environment, carried by the step's variables.
// Every entry is one "NAME=value" text, kept as given; the lists only grow
// during the step (entries are appended or replaced in place).
//
// Ownership: the lists are owned; step_env belongs to the step and must
// outlive this object. An environment array (getTaskEnv and the arrays of
// Environment) is a new null-terminated char* array whose texts are copies:
// the caller releases it with freeEnv, and it stays valid whatever happens to
// the lists afterwards.
// Thread safety: none; the starter's single thread of control owns it.
// Failures: building the lists has no failure path (missing step attributes
// give empty values); a status-file write that fails is not checked, the
// entry stays in the list. An array answers null only when memory runs out.
#pragma once

#include "util/SimpleVector.h"
#include "util/String.h"

class Step;
class StatusFile;

class EnvironmentBase {
 public:
  enum return_code { RC_OK = 0, RC_FAIL = 1 };

  EnvironmentBase() = default;
  EnvironmentBase(const EnvironmentBase&) = delete;
  EnvironmentBase& operator=(const EnvironmentBase&) = delete;

  // Binds step_env to the environment list of the step's variables (null
  // when the step carries none).
  void initEnv(Step* step);
  void initEnv(Vector<string>* list);

  // Appends the system's variables of the step to prolog_env; the entries
  // that a recovering starter needs for the epilogs are also written to file
  // (when not null) as PROLOG_ENV records. Answers RC_OK; message is unused.
  int initPrologEnv(Step* step, StatusFile* file, string& message);
  // Appends CORVA_PROCESSOR_LIST (every host followed by one blank) unless
  // the list holds more than 128 hosts; recorded when file is not null.
  void initResourceList(Step* step, Vector<string>& hosts, StatusFile* file);

  // The first entry NAME=... of user_env, else of the job's environment;
  // null when there is none. The entry may be overwritten in place.
  string* findUserVar(const string& name);
  // Appends a copy of text (null: nothing) to user_env, with no search for
  // an earlier entry of the same name; the second form also records it as
  // an ENV record when file is not null.
  void addUserVar(const string* text);
  void addUserVar(const string* text, StatusFile* file);

  // task_env, the job's environment, user_env, prolog_env: the array of the
  // user environment prolog, the master task and the other tasks.
  char** getTaskEnv();
  // Releases an environment array and its texts; null is ignored.
  static void freeEnv(char** env);

  Vector<string> prolog_env{15, 5};
  Vector<string> epilog_env{5, 5};
  Vector<string> user_env{10, 10};
  Vector<string> task_env{5, 5};
  Vector<string>* step_env = nullptr;

 protected:
  // Set-or-replace: the entry found by findUserVar(name) becomes name=value,
  // else name=value is appended to user_env. Not recorded.
  void setUserVar(const char* name, const string& value);
  // Appends entry to prolog_env and, when record is set and file is not
  // null, writes it as a PROLOG_ENV record.
  void addPrologVar(const string& entry, StatusFile* file, bool record);

  // One list to be copied into an array; keep filters entries (null: all).
  struct Part {
    Vector<string>* list;
    bool (*keep)(const string& entry, void* context);
    void* context;
  };
  // A new array of the entries of the parts in order; null when memory runs
  // out.
  static char** makeArray(const Part* parts, int count);
};
