// The energy tag listing of cvrqetag: each tag the query answers is copied
// into a flat ETagRecord (owned texts and arrays) and printed from it as one
// block: the tag's name, maker, last use and user, its nominal frequency
// with the energy and time of a run there, then one table row per other
// frequency.
//
// The nominal frequency is the first entry whose energy saving and
// performance degradation are both zero (within 1e-7 either way); a tag
// without one gets the line "%s: Failed to get energy information for
// nominal frequency, with energy tag name = %s and userid = %d.\n" instead
// of a block.
// Texts that users or the daemon gave are escaped for the terminal.
// Thread safety: none; cvrqetag is single-threaded.
#pragma once

#include <ctime>
#include <vector>

#include "api/query/QueryApi.h"
#include "util/String.h"

struct ETagRecord {
  string energy_tag_name;
  int user_id = -1;
  string job_step_id;
  string user_name;
  time_t last_update_time = 0;
  // Parallel, cut to the shortest of the five.
  std::vector<int> frequency_array;
  std::vector<double> predict_power_array;
  std::vector<double> energy_saving_pct_array;
  std::vector<int> predict_elapse_time_array;
  std::vector<double> perf_degrad_pct_array;
};

// Copies the tag (a CvEnergyTag the energy tag query answered through
// *rm, or one of the program's own when *rm did not hand it out) into r.
// Answers CVR_API_OK, or the failure of the first attribute that could not
// be read (*err set).
int ETagRecordOf(cvr_resmgr_handle_t* rm, void* tag, ETagRecord& r, CvError** err);

// The index of the nominal frequency, -1 when there is none.
int NominalIndex(const ETagRecord& r);

// The tag's block (without the "%s\n" it is printed with); false when it
// has no nominal frequency.
bool FormatETagInfo(const ETagRecord& r, string& text);

// Prints the block with "%s\n", or the nominal-frequency failure line under
// the program's name.
void DisplayETagInfo(const char* name, const ETagRecord& r);
