// CvClass is a class stanza: the job class's system priority, nice value,
// wall-clock and checkpoint time limits (seconds; -1 = no limit) and the
// default resources given to the tasks and to the nodes of its steps.
// Reference counted (Context); the stanza tree holds one reference.
// Not thread-safe: readers hold the class tree's lock or a reference to a
// stanza nobody changes.
#pragma once

#include "config/CvConfig.h"
#include "config/CvResourceReq.h"
#include "sdo/ContextList.h"
#include "sdo/CvType.h"

constexpr CV_Specification CV_VarClassName = 16001;
constexpr CV_Specification CV_VarClassSysprio = 16002;
constexpr CV_Specification CV_VarClassNice = 16003;
constexpr CV_Specification CV_VarClassWallClockHardLimit = 16004;
constexpr CV_Specification CV_VarClassWallClockSoftLimit = 16005;
constexpr CV_Specification CV_VarClassCkptTimeHardLimit = 16006;
constexpr CV_Specification CV_VarClassCkptTimeSoftLimit = 16007;
constexpr CV_Specification CV_VarDefaultResources = 16008;
constexpr CV_Specification CV_VarDefaultNodeResources = 16009;

class CvClass : public CvConfig {
 public:
  CvClass();
  static CvClass* createNew() { return new CvClass; }

  CV_Type sub_type() const override { return CV_ClassType; }
  const char* type_name() const override { return "CvClass"; }
  CV_Specification nameSpecification() const override { return CV_VarClassName; }
  int decode(CV_Specification id, CvStream& s) override;

  int get_sysprio() const { return get_int(CV_VarClassSysprio); }
  int get_nice() const { return get_int(CV_VarClassNice); }
  int64_t get_wall_clock_hard_limit() const { return get_int64(CV_VarClassWallClockHardLimit); }
  int64_t get_wall_clock_soft_limit() const { return get_int64(CV_VarClassWallClockSoftLimit); }
  int64_t get_ckpt_time_hard_limit() const { return get_int64(CV_VarClassCkptTimeHardLimit); }
  int64_t get_ckpt_time_soft_limit() const { return get_int64(CV_VarClassCkptTimeSoftLimit); }

  // Task and node defaults; the lists hold one reference on each request.
  ContextList<CvResourceReq>& defaultResources() { return default_resources_; }
  ContextList<CvResourceReq>& defaultNodeResources() { return default_node_resources_; }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override;

 private:
  ContextList<CvResourceReq> default_resources_;
  ContextList<CvResourceReq> default_node_resources_;
};
