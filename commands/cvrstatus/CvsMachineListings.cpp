#include "CvsMachineListings.h"

// Skeleton: filled in by the listing change.
int ShortFormat_wide = 0;
int F_FORMAT_load_avg_large = 0;
int F_FORMAT_virt_mem_64 = 0;
int F_FORMAT_real_mem_64 = 0;
int F_FORMAT_exe_disk_64 = 0;
void init_default_disp_recs() {}
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count) {}
void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count) {}
int CheckUserFormat(const char* word, int* specified_codes, int count, int* code) { return 0; }
int GetUserFormatList(char*** words, int* format_list, int* format_list_size) { return 0; }
void DisplayShortFormat(int showType, MACH_STATUS_SHORT* record) {}
void DisplayUser_F_Format(int showType, int* format_list, int format_list_size, MACH_STATUS_SHORT* record) {}
void DisplayUser_R_Format(int* format_list, int format_list_size, MACH_STATUS_SHORT* record) {}
void DisplayMachineResourceFormat(int showType, MACH_STATUS_SHORT* record) {}
void DisplayLongFormat(MACH_STATUS_LONG* record) {}
void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record) {}
void DisplayMCMFormat(MACH_STATUS_SHORT* record) {}
void DisplaySummary(MACH_STATUS_SUMMARY** mach_status_summary, ARCH_OPSYS_SUMMARY** arch_opsys_summary,
                    Vector<string>& non_admin_machines, string cluster_name, CvCluster* cluster) {}
bool Name_Comp(const MACH_STATUS_SHORT* a, const MACH_STATUS_SHORT* b) { return 0; }
