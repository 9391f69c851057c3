#include "config/ClusterStatus.h"

#include "config/CvMachine.h"

// Skeleton: filled in by the cluster status change.
ClusterStatus::ClusterStatus() = default;
ClusterStatus::~ClusterStatus() = default;
CV_Type ClusterStatus::sub_type() const { return static_cast<CV_Type>(0); }
int ClusterStatus::encode(CvStream& s) { return Context::encode(s); }
int ClusterStatus::do_insert(CV_Specification id, Element* value) { return Context::do_insert(id, value); }
Element* ClusterStatus::fetch(CV_Specification id) { return Context::fetch(id); }
void ClusterStatus::add_unavailable(CvMachine*) {}
void ClusterStatus::clear() {}
