#include "CvsClusterListings.h"

// Skeleton: filled in by the listing change.
void init_default_cluster_disp_recs() {}
void init_default_machine_group_disp_recs() {}
void init_default_supernode_disp_recs() {}
void init_default_across_supernode_disp_recs() {}
void CreateClusterStatusShort(CvCluster* cv_cluster, CLUSTER_STATUS_SHORT* status, string cluster_name,
                              CvRegion** region_array, cvr_resmgr_handle_t* rm_handle) {}
void CreateClusterStatusLong(CvCluster* cv_cluster, CLUSTER_STATUS_LONG* status, string cluster_name,
                             cvr_resmgr_handle_t* rm_handle) {}
void CreateMachineGroupStatusShort(CvMachineGroup* cv_machinegroup, MACHINE_GROUP_STATUS_SHORT* status,
                                   cvr_resmgr_handle_t* rm_handle) {}
void CreateMachineGroupStatusShort(Vector<CvMachine*> other_machines, MACHINE_GROUP_STATUS_SHORT* status,
                                   cvr_resmgr_handle_t* rm_handle) {}
void CreateMachineGroupStatusLong(CvMachineGroup* cv_machinegroup, MACHINE_GROUP_STATUS_LONG* status,
                                  cvr_resmgr_handle_t* rm_handle) {}
void CreateEnergyCoeffsStatusShort(CvCluster* cv_cluster, ENERGY_COEFFS_STATUS* status_vec, string cluster_name) {}
void DisplayClusterShortFormat(int showType, CLUSTER_STATUS_SHORT* status) {}
void DisplayClusterLongFormat(int showType, CLUSTER_STATUS_LONG* status, CvRegion** region_array) {}
void DisplayMachineGroupShortFormat(int showType, MACHINE_GROUP_STATUS_SHORT* status) {}
void DisplayMachineGroupLongFormat(MACHINE_GROUP_STATUS_LONG* status) {}
void DisplayRegionFormat(REGION_STATUS* status) {}
void DisplaySuperFormat(int showType, SUPER_STATUS* status) {}
void DisplayAcrossSuperFormat(int showType, SUPER_STATUS* status, int tlno) {}
void DisplayEnergyCoeffsStatusShort(int showType, ENERGY_COEFFS_STATUS* status) {}
void DisplayConfigEntryLongFormat(const char* key, const char* value) {}
void FreeClusterStatusShort(CLUSTER_STATUS_SHORT* status) {}
void FreeClusterStatusLong(CLUSTER_STATUS_LONG* status) {}
void FreeMachineGroupStatusShort(MACHINE_GROUP_STATUS_SHORT* status) {}
void FreeMachineGroupStatusLong(MACHINE_GROUP_STATUS_LONG* status) {}
void FreeRegionStatus(REGION_STATUS* status) {}
void FreeSuperStatus(SUPER_STATUS* status) {}
