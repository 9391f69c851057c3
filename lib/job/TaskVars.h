// TaskVars holds what a task runs: the executable, its directory when it is
// not staged, its argument text, its size and the index under which the
// scheduling daemon spools it.
// Not thread-safe: the step guards it.
#pragma once

#include <cstdint>

#include "sdo/Context.h"

constexpr int CV_TaskVarsType = 57;

constexpr CV_Specification CV_VarTaskVarsExecutable = 45001;
constexpr CV_Specification CV_VarTaskVarsExecArgs = 45002;
constexpr CV_Specification CV_VarTaskVarsExecPath = 45003;
constexpr CV_Specification CV_VarTaskVarsExecSize = 45004;
constexpr CV_Specification CV_VarTaskVarsExecutableIndex = 45005;

class TaskVars : public Context {
 public:
  TaskVars() = default;
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_TaskVarsType); }
  const char* type_name() const override { return "TaskVars"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  const string& executable() const { return _executable; }
  void executable(const string& e) { _executable = e; }
  const string& execArgs() const { return _exec_args; }
  void execArgs(const string& a) { _exec_args = a; }
  const string& execPath() const { return _exec_path; }
  void execPath(const string& p) { _exec_path = p; }
  int64_t execSize() const { return _exec_size; }
  void execSize(int64_t n) { _exec_size = n; }
  int executableIndex() const { return _executable_index; }
  void executableIndex(int i) { _executable_index = i; }

  string _executable;
  string _exec_args;
  string _exec_path;
  int64_t _exec_size = 0;
  int _executable_index = 0;
};
