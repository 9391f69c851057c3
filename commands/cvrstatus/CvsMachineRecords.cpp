#include "CvsMachineRecords.h"

// Skeleton: filled in by the listing change.
int cur_len = 0;
void CreateMachStatusShort(CvMachine* machine, MACH_STATUS_SHORT* record, string cluster_name) {}
void CreateMachStatusLong(CvMachine* machine, MACH_STATUS_LONG* record, string cluster_name, CvCluster* cluster,
                          CvRegion* region, cvr_resmgr_handle_t* rm_handle) {}
void CreateAdapterStatusLong(CvMachine* machine, ADAPTER_STATUS_LONG* record) {}
void MachineConnectivityInfo(CvMachine* machine, string& text) {}
void FreeMachStatusShort(MACH_STATUS_SHORT* record) {}
void FreeMachStatusLong(MACH_STATUS_LONG* record) {}
void FreeAdapterStatusLong(ADAPTER_STATUS_LONG* record) {}
MACH_STATUS_SUMMARY** CreateMachStatusSummary(CvCluster* cluster) { return nullptr; }
void UpdateMachStatusSummary(MACH_STATUS_SHORT* record, MACH_STATUS_SUMMARY** summary,
                             Vector<string>& non_admin_machines) {}
int AppendToArchOpsysSummary(CvMachine* machine, ARCH_OPSYS_SUMMARY*** ao_summary) { return 0; }
void FreeMachStatusSummary(MACH_STATUS_SUMMARY** summary) {}
void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY** ao_summary) {}
const char* ShortenState(const char* text) { return nullptr; }
int isMachineHasIBswitchAdapters(CvMachine* machine) { return 0; }
int MachineHasAggregateAdapter(CvMachine* machine) { return 0; }
int p_imax(int a, int b) { return 0; }
int z_imax(int a, int b) { return 0; }
int64_t z_imax64(int64_t a, int64_t b) { return 0; }
double p_dmax(double d1, double d2) { return 0; }
const char* p_ndec(double d) { return nullptr; }
char* DoubleToChar(double d) { return nullptr; }
char* VectorStringToChar3(Vector<string>* strings, int delimit) { return nullptr; }
char* truncate_string(char* buffer, const char* source, int len) { return nullptr; }
