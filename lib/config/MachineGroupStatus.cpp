#include "config/MachineGroupStatus.h"

// Skeleton: filled in by the cluster status change.
MachineGroupStatus::MachineGroupStatus() = default;
MachineGroupStatus::~MachineGroupStatus() = default;
CV_Type MachineGroupStatus::sub_type() const { return static_cast<CV_Type>(0); }
int MachineGroupStatus::encode(CvStream& s) { return Context::encode(s); }
int MachineGroupStatus::do_insert(CV_Specification id, Element* value) { return Context::do_insert(id, value); }
Element* MachineGroupStatus::fetch(CV_Specification id) { return Context::fetch(id); }
void MachineGroupStatus::clear() {}
