/*
 * Holds the state that the record builders and listings share, with the small helpers they call.
 * Attribute reads try the open interface first and fall back to the object itself. Fetching a
 * column title also resizes that column's shared record, so rows laid out before the fetch use the
 * old width.
 */
#include "CvsGlobals.h"

#include <climits>
#include <cstdlib>

#include "api/query/ResourceManagerApiProcess.h"
#include "util/CvError.h"
#include "util/Debug.h"

DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

const char* MyName = "cvrstatus";
int W_option = 0;
int T_option = 0;
int Cmd_Debug = 0;
namespace {
int g_rc = 0;
}
int get_rc() { return g_rc; }
void set_rc(int rc) { g_rc = rc; }

ResourceManagerApiProcess* api_process = nullptr;
string ResourceManager;
char* activeResd = nullptr;

int some_startd_is_down = 0;
int resources_from_startd = 0;
int resource_generated = 0;

nl_catd catd = reinterpret_cast<nl_catd>(-1);
Printer* out_printer = nullptr;
Printer* severe_printer = nullptr;

int CvsGetData(cvr_resmgr_handle_t* rm_handle, cvr_query_type_t kind, void* object,
               cvr_data_specification spec, void* out, CvError** err) {
  if (rm_handle && *rm_handle) {
    int rc = cvr_get_data(*rm_handle, object, spec, out, err);
    if (rc == CVR_API_OK) return rc;
    // An object the interface did not hand out is read as it stands.
    if (err && *err) {
      // Drop the failed read's error so that it neither leaks nor reaches the caller beside the
      // fallback's own result.
      delete *err;
      *err = nullptr;
    }
  }
  return cvr_object_data(kind, object, spec, out, err);
}

// The text is passed as an argument, not as the format, so a % in it prints literally.
void PrintLine(const string& text) { dprintfx(D_ALWAYS | D_CATALOG, 16, 6, "%1$s\n", text.c_str()); }

void NewLine() { PrintLine(string("")); }

string ColumnTitle(DISPLAY_RECORD* rec) {
  const char* fallback = rec->title ? rec->title : "";
  // Number 0 still goes to the catalogue; only a negative one selects the fallback.
  string title = rec->title_msg_number >= 0 ? catalog_text(rec->title_set_number, rec->title_msg_number, fallback)
                                            : string(fallback);
  resize_disp_rec(rec, title.c_str());
  return title;
}

void RefreshActiveResd() {
  if (!api_process || api_process->get_resource_manager().empty()) return;
  char* copy = strdupx(api_process->get_resource_manager().c_str());
  if (!copy) OutOfMemory();
  free(activeResd);
  activeResd = copy;
}

int saturate(long long v) {
  // For example, 3000000000 becomes 2147483647, where a bare cast could turn negative.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

void OutOfMemory() {
  CommandOutOfMemory(MyName);
}

void InternalErrors() {
  CommandInternalErrors(MyName);
}
