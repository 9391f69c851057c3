// JobKeySet is one scheduling daemon's job-key range: its machine name and
// the first key of its range, a multiple of 0x10000 from 0x10000 to
// 0x7FFF0000. It travels only in fast-path form (the name as a string, then
// the start as an XDR int), inside the spool file "keys"; every set has the
// same key (an integer element holding 0) and matches no key, so a list
// read from the file appends every set it holds.
// Reference counted as every Context. Not thread-safe: JobKeySetManager's
// lock guards it.
#pragma once

#include "sdo/Context.h"
#include "sdo/CvType.h"
#include "util/String.h"

constexpr int CV_JobKeySetType = 205;
constexpr CV_Specification CV_VarJobKeySet_name = 150001;
constexpr CV_Specification CV_VarJobKeySet_job_key_range_start = 150002;

class JobKeySet : public Context {
 public:
  JobKeySet() = default;
  JobKeySet(const string& name, int start) : _name(name), _job_key_range_start(start) {}
  static Context* createNew() { return new JobKeySet; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_JobKeySetType); }
  const char* type_name() const override { return "JobKeySet"; }
  // A key set travels only in fast-path form.
  int encode(CvStream&) override { return 0; }
  int routeFastPath(CvStream& s) override;
  Element* key() { return Element::allocate_int(0); }
  int matches(Element*) { return 0; }
  int enableRoute() { return 1; }

  const string& name() const { return _name; }
  int jobKeyRangeStart() const { return _job_key_range_start; }

  string _name;
  int _job_key_range_start = 0;
};
