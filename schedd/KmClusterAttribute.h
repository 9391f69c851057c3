// KmClusterAttribute is what one cluster of a scale-across step holds for
// the step in the scheduling daemon: the machines that cluster gave, each
// with the step's Status there (the framework part), the step's state on
// that cluster, the time the cluster dispatched it, and the job map and
// credential map that the cluster's central manager sent for it (opaque
// bytes; null when the cluster sent none).
//
// Wire (full form): the state (41501), the machine set (41502) and the
// dispatch time (41505). The maps are not stored with the step: they belong
// to the dispatch in progress and come again with the next one.
//
// Ownership: reference counted as its base (the step's cluster set holds one
// reference); the maps are owned. Not thread-safe: the step's lock guards
// it.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "job/CvClusterAttribute.h"

constexpr CV_Specification CV_VarKmClusterAttributeState = 41501;
constexpr CV_Specification CV_VarKmClusterAttributeMachines = 41502;
constexpr CV_Specification CV_VarKmClusterDispatchTime = 41505;

class KmClusterAttribute : public CvClusterAttribute {
 public:
  KmClusterAttribute() = default;
  ~KmClusterAttribute() override = default;
  // The allocator the daemon registers for CV_KmClusterAttributeType.
  static Context* createNew() { return new KmClusterAttribute; }

  const char* type_name() const override { return "KmClusterAttribute"; }
  using Context::type_name;
  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;

  int state = 0;
  time_t dispatch_time = 0;
  std::unique_ptr<std::string> cluster_job_map;
  std::unique_ptr<std::string> cluster_cred_map;
};
