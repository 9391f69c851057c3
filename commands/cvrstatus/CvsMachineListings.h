// The machine listings of cvrstatus: the standard listing, the user format
// (-f) and the raw user format (-r) with their %-code categories, the long
// listing (-l), the adapter listing (-a), the consumable-resource listing
// (-R), the MCM listing (-M) and the summary after the standard listing.
// They print only the records of CvsMachineRecords.h, through the columns
// of dispRecs (entries 0 to 28, filled by init_default_disp_recs) and one
// assembled line per PrintLine call.
//
// Ownership: the listings read the records and never keep them.
// Thread safety: none; cvrstatus is single-threaded.
// Failure results: GetUserFormatList prints 2512-296 or 2512-293 and
// answers -1; the caller ends with the usage.
#pragma once

#include "CvsGlobals.h"
#include "CvsMachineRecords.h"

class CvCluster;

// The user-format codes (UserFormatFlags).
enum UserFormatFlags {
  STATUS_MACHINE_NAME = 1,
  STATUS_SCHEDD_AVAIL = 2,
  STATUS_STARTD_AVAIL = 4,
  STATUS_SCHEDD_STATE = 8,
  STATUS_STARTD_STATE = 16,
  STATUS_JOBS_INQ = 32,
  STATUS_JOBS_DISPATCH = 64,
  STATUS_LOAD_AVERAGE = 128,
  STATUS_KBDD_IDLE = 256,
  STATUS_OP_SYS = 512,
  STATUS_ARCHITECTURE = 1024,
  STATUS_FREE_WINDOWS = 2048,
  STATUS_VIRT_MEMORY = 4096,
  STATUS_REAL_MEMORY = 8192,
  STATUS_AVAIL_DISK = 16384,
  STATUS_NO_OF_CPUS = 32768,
  STATUS_CUSTOM_METRIC = 65536,
};

// At most this many codes are kept in a format list.
constexpr int kMaxFormatCodes = 32;

// Width flags, set before init_default_disp_recs runs.
extern int ShortFormat_wide;
extern int F_FORMAT_load_avg_large;
extern int F_FORMAT_virt_mem_64;
extern int F_FORMAT_real_mem_64;
extern int F_FORMAT_exe_disk_64;

void init_default_disp_recs();
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count);
void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count);

// 0 = known and new, -1 = unknown (code -1), -2 = repeated (code = it).
int CheckUserFormat(const char* word, int* specified_codes, int count, int* code);
// Reads the %-words under the cursor into format_list (at most
// kMaxFormatCodes stored); 0 or -1.
int GetUserFormatList(char*** words, int* format_list, int* format_list_size);

void DisplayShortFormat(int showType, MACH_STATUS_SHORT* record);
void DisplayUser_F_Format(int showType, int* format_list, int format_list_size, MACH_STATUS_SHORT* record);
void DisplayUser_R_Format(int* format_list, int format_list_size, MACH_STATUS_SHORT* record);
void DisplayMachineResourceFormat(int showType, MACH_STATUS_SHORT* record);
void DisplayLongFormat(MACH_STATUS_LONG* record);
void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record);
void DisplayMCMFormat(MACH_STATUS_SHORT* record);
void DisplaySummary(MACH_STATUS_SUMMARY** mach_status_summary, ARCH_OPSYS_SUMMARY** arch_opsys_summary,
                    Vector<string>& non_admin_machines, string cluster_name, CvCluster* cluster);
// Sort comparison of two MACH_STATUS_SHORT pointers (a strict weak order:
// a missing key compares as ""), usable with std::sort.
bool Name_Comp(const MACH_STATUS_SHORT* a, const MACH_STATUS_SHORT* b);
