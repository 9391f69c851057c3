/*
 * Holds the start values of the state that one cvrqueue run shares, and the helpers that build and
 * measure NULL-ended text arrays. create_new_list starts such an array and add_string_to_list
 * grows it; both store their own copies of the texts. Growing may move the array, so a caller must
 * use the pointer that add_string_to_list writes back. A failed allocation ends the run, which is
 * why the helpers go on without an error return.
 */
#include "CvqGlobals.h"

#include <cstdlib>
#include <cstring>

#include "api/common/CommandSupport.h"
#include "util/Debug.h"

const char* MyName = "cvrq";
int W_option = 0;
int Cmd_Debug = 0;
int query_all_jobs = 1;
int first_trip = 1;
int _rc = 0;

char** Host_List = nullptr;
int Host_List_len = 0;

cvr_resmgr_handle_t rm_handle = nullptr;
ResourceManagerApiProcess* api_process = nullptr;
Machine* MyMachine = nullptr;
char* activeResd = nullptr;
string OfficialHostname;

string UserName;
const char* User_Name = "";
int UserIsAdministrator = 0;
Vector<string>* admin_list = nullptr;
Vector<string>* config_machine_list = nullptr;

nl_catd catd = reinterpret_cast<nl_catd>(-1);

Printer* null_printer = nullptr;
Printer* out_printer = nullptr;
Printer* severe_printer = nullptr;

SimpleVector<CVQ_STATUS_LINE*> query_status_lines(0, 5);
SimpleVector<_cvq_mach*> step_all_machines(0, 5);

int get_rc() {
  return _rc;
}
void set_rc(int rc) {
  _rc = rc;
}

void OutOfMemory() {
  CommandOutOfMemory(MyName);
}

void InternalErrors() {
  CommandInternalErrors(MyName);
}

int size_of_list(void** list) {
  int n = 0;
  if (list)
    while (list[n]) ++n;
  return n;
}

char** create_new_list(char* text) {
  if (!text) return nullptr;
  auto** list = static_cast<char**>(malloc(2 * sizeof(char*)));
  if (!list) OutOfMemory();
  list[0] = strdupx(text);
  if (!list[0]) OutOfMemory();
  list[1] = nullptr;
  return list;
}

void add_string_to_list(char*** list, char* text) {
  if (!text || !list || !*list) return;
  int n = 0;
  for (; (*list)[n]; ++n)
    if (strcmpx((*list)[n], text) == 0) return;
  // Room for the n old entries, the new copy and the closing NULL: with two entries n is 2 and
  // four pointers are requested.
  auto** grown = static_cast<char**>(realloc(*list, (n + 2) * sizeof(char*)));
  if (!grown) OutOfMemory();
  *list = grown;
  grown[n] = strdupx(text);
  if (!grown[n]) OutOfMemory();
  grown[n + 1] = nullptr;
}

char* trunc_string(char* text, int max_length) {
  static char buf[4096];
  // A text of exactly max_length characters is copied too, so the result can be the static buffer
  // even when nothing was cut.
  if (!text || max_length < 0 || strlen(text) < static_cast<size_t>(max_length)) return text;
  size_t n =
      static_cast<size_t>(max_length) < sizeof(buf) - 1 ? static_cast<size_t>(max_length) : sizeof(buf) - 1;
  memcpy(buf, text, n);
  buf[n] = '\0';
  return buf;
}

int z_imax(int i1, int i2) {
  if (i1 < 0) return -1;
  return i1 < i2 ? i1 : i2;
}

char* VectorStringToChar3(Vector<string>* v) {
  if (!v) return nullptr;
  // One byte for the end and one per entry for its blank: "ab" and "c" give 1 + 3 + 2 = 6, of
  // which "ab c" uses 5.
  size_t len = 1;
  for (int i = 0; i < v->size(); ++i) len += strlen((*v)[i].c_str()) + 1;
  auto* text = static_cast<char*>(malloc(len));
  if (!text) OutOfMemory();
  char* end = text;
  for (int i = 0; i < v->size(); ++i) {
    if (i > 0) *end++ = ' ';
    size_t n = strlen((*v)[i].c_str());
    memcpy(end, (*v)[i].c_str(), n);
    end += n;
  }
  *end = '\0';
  return text;
}
