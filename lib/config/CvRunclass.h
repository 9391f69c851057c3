// CvRunclass is one class of jobs a machine's run policy (CvRunpolicy)
// admits: its name (a class stanza of the configuration, or the name of a
// step's class that the configuration does not know), the most steps of
// the class that may run on the machine (CV_VarMaxJobsPerClass), the
// starters its steps use now (CV_VarRunclassStartersInuse), its flags
// (CV_VarRunclassFlags: CvRunclassFlags) and the ids of its running steps
// (CV_VarRunclassStepListNew). Each class has change bits of its own
// (CV_CvRunclassORIGIN .. CV_CvRunclassMAX); the setters mark a field only
// when its value changes.
//
// Ownership: reference counted (Context); the policy's class list holds one
// reference on each class. get_runpolicy() names the policy that lists the
// class without holding it.
// Not thread-safe: callers hold the lock of the machine whose policy it is.
#pragma once

#include "config/CvConfig.h"

class CvRunpolicy;

// Type code of a run class on the wire.
constexpr int CV_RunclassType = 160;

constexpr CV_Specification CV_CvRunclassORIGIN = 28000;
constexpr CV_Specification CV_VarMaxJobsPerClass = 28001;
constexpr CV_Specification CV_VarRunclassStartersInuse = 28002;
constexpr CV_Specification CV_VarRunclassFlags = 28003;
constexpr CV_Specification CV_VarRunclassName = 28004;
constexpr CV_Specification CV_VarRunclassStepListNew = 28005;
constexpr CV_Specification CV_CvRunclassMAX = 28050;

class CvRunclass : public CvConfig {
 public:
  enum CvRunclassFlags {
    RunclassHasDeferred = 1,
    RunclassDrain = 2,
    RunclassDefunct = 4,
    RunclassDrainPartially = 8
  };

  CvRunclass();
  CvRunclass(const string& class_name, int max_jobs);
  static CvRunclass* createNew() { return new CvRunclass; }
  // The factory of the type code (registered by this class and by the
  // policy, whose decoding makes its classes).
  static Context* allocateRunclass();

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RunclassType); }
  const char* type_name() const override { return "CvRunclass"; }
  CV_Specification nameSpecification() const override { return CV_VarRunclassName; }
  ChangeBits* changeBits() const override { return const_cast<ChangeBits*>(&bits_); }
  int reInit() override { return 1; }
  int default_is_initialized() override { return 1; }

  const string& className() const { return name; }
  int get_max_jobs_per_class() const { return get_int(CV_VarMaxJobsPerClass); }
  void set_max_jobs_per_class(int v) { set_int(CV_VarMaxJobsPerClass, v); }
  int get_starter_inuse() const { return get_int(CV_VarRunclassStartersInuse); }
  void set_starter_inuse(int v) { set_int(CV_VarRunclassStartersInuse, v); }

  int flags() const { return get_int(CV_VarRunclassFlags); }
  bool hasFlag(int f) const { return (flags() & f) != 0; }
  // Each marks CV_VarRunclassFlags when the flags change.
  void setFlag(int f) { set_int(CV_VarRunclassFlags, flags() | f); }
  void clearFlag(int f) { set_int(CV_VarRunclassFlags, flags() & ~f); }

  // The ids of the class's running steps, in order of admission.
  const Vector<string>& get_running_steps() const { return get_strings(CV_VarRunclassStepListNew); }
  // Appends one id, or every id of steps; marks the list changed.
  void append_running_step(const string& step_id);
  void set_running_steps(const Vector<string>& steps);
  // Removes the first occurrence of step_id (the later ids move up);
  // answers whether it was there.
  bool remove_running_step(const string& step_id);

  CvRunpolicy* get_runpolicy() const { return runpolicy_; }
  void set_runpolicy(CvRunpolicy* p) { runpolicy_ = p; }

  void setChangeBits() { bits_.setAllChangeBits(); }
  void resetChangeBits() { bits_.resetAllChangeBits(); }
  void displayChangeBits(DebugFlags flags) const { bits_.displayChangeBits(flags); }

 private:
  ChangeBits bits_;
  CvRunpolicy* runpolicy_ = nullptr;
};
