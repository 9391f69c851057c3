#include "CvsGlobals.h"

#include <cstdlib>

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
      delete *err;
      *err = nullptr;
    }
  }
  return cvr_object_data(kind, object, spec, out, err);
}

void PrintLine(const string& text) { dprintfx(D_ALWAYS | D_CATALOG, 16, 6, "%1$s\n", text.c_str()); }

void NewLine() { PrintLine(string("")); }

string ColumnTitle(DISPLAY_RECORD* rec) {
  const char* fallback = rec->title ? rec->title : "";
  string title = rec->title_msg_number >= 0 ? catalog_text(rec->title_set_number, rec->title_msg_number, fallback)
                                            : string(fallback);
  resize_disp_rec(rec, title.c_str());
  return title;
}

void OutOfMemory() {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n", MyName);
  exit(1);
}

void InternalErrors() {
  dprintfx(D_ALWAYS | D_CATALOG, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", MyName);
  exit(1);
}
