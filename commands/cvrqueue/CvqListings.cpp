/*
 * Turns step records into one-line rows in three layouts, using one shared array of column records
 * for titles and widths. init_default_disp_recs must fill that array first; an optional sizing
 * pass then widens columns, and the header, separator and rows follow with the same widths. The
 * standard layout stores finished rows in a global list, to be sorted by state and queue date and
 * printed later, while the other two print at once. Both of those get their fields from
 * category_value, driven by the code list that GetUserFormatList reads from the command line.
 */
#include "CvqListings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

#include "CvqGlobals.h"
#include "job/Step.h"
#include "util/Debug.h"

// Widths in here change during a run: titles and sized values widen them, and a row already built
// keeps the width it was built with.
DISPLAY_RECORD dispRecs[DSP_LAST_SPEC];

namespace {

// Catalogue set of the column titles.
constexpr int kTitleSet = 14;

// The name table of the category words, in the order the help text lists
// them. "Xu" is accepted and yields code 0, a category without a column.
struct CategoryName {
  const char* name;
  int code;
};
// CheckUserFormat searches this table from the top with an exact, case-sensitive comparison, so
// "JN" is unknown. A new category needs a row here, a case in column_of and a case in
// category_value.
const CategoryName kCategories[] = {
    {"jn", QRY_JOB_NAME},       {"sn", QRY_STEP_NAME},          {"id", QRY_STEP_ID},
    {"o", QRY_OWNER},           {"st", QRY_STATUS},             {"dq", QRY_QUEUE_DATE},
    {"dd", QRY_DISPATCH_DATE},  {"dc", QRY_COMPLETION_DATE},    {"dh", QRY_HOLD_DATE},
    {"cc", QRY_COMPLETION_CODE}, {"is", QRY_VIRT_IM_SIZE},      {"jt", QRY_JOB_TYPE},
    {"nh", QRY_NUM_HOSTS_ALLOC}, {"nw", QRY_NUM_USER_WIN_ALLOC}, {"gl", QRY_CV_GROUP},
    {"gu", QRY_UNIX_GROUP},     {"a", QRY_ACCT_NUM},            {"h", QRY_HOST_NAME},
    {"Xu", 0},
};

// The column record of a category code, or -1 for a code without one.
int column_of(int code) {
  // Code 0 and the -1 stored for a bad word both fall to the default, so callers must test for -1
  // before they index dispRecs.
  switch (code) {
    case QRY_JOB_NAME: return DSP_CAT_JOB_NAME;
    case QRY_STEP_NAME: return DSP_CAT_STEP_NAME;
    case QRY_STEP_ID: return DSP_CAT_STEP_ID;
    case QRY_OWNER: return DSP_CAT_OWNER;
    case QRY_STATUS: return DSP_CAT_STATUS;
    case QRY_QUEUE_DATE: return DSP_CAT_QUEUE_DATE;
    case QRY_DISPATCH_DATE: return DSP_CAT_DISPATCH_DATE;
    case QRY_COMPLETION_DATE: return DSP_CAT_COMPLETION_DATE;
    case QRY_HOLD_DATE: return DSP_CAT_HOLD_DATE;
    case QRY_COMPLETION_CODE: return DSP_CAT_COMPLETION_CODE;
    case QRY_VIRT_IM_SIZE: return DSP_CAT_VIRT_IM_SIZE;
    case QRY_JOB_TYPE: return DSP_CAT_JOB_TYPE;
    case QRY_NUM_HOSTS_ALLOC: return DSP_CAT_NUM_HOSTS_ALLOC;
    case QRY_NUM_USER_WIN_ALLOC: return DSP_CAT_NUM_USER_WIN_ALLOC;
    case QRY_CV_GROUP: return DSP_CAT_CV_GROUP;
    case QRY_UNIX_GROUP: return DSP_CAT_UNIX_GROUP;
    case QRY_ACCT_NUM: return DSP_CAT_ACCT_NUM;
    case QRY_HOST_NAME: return DSP_CAT_HOST_NAME;
    default: return -1;
  }
}

// Columns that -W widens to their values in the user-format listing.
bool widened_by_W(int code) {
  // The columns left out hold dates, numbers and short codes, which stay at their set widths under
  // -W.
  switch (code) {
    case QRY_JOB_NAME:
    case QRY_STEP_NAME:
    case QRY_STEP_ID:
    case QRY_OWNER:
    case QRY_CV_GROUP:
    case QRY_UNIX_GROUP:
    case QRY_ACCT_NUM:
    case QRY_HOST_NAME: return true;
    default: return false;
  }
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

// The host name without its domain.
string trim_domain(const char* host) {
  string h(host);
  // Cuts at the first dot, so "n1.a.b" becomes "n1"; a name without a dot is returned whole.
  int dot = h.find('.');
  return dot >= 0 ? h.substr(0, dot) : h;
}

// The catalogued form of one printed line.
const char* const kLineForm = "%1$s\n";

void print_line(const string& line) { dprintfx(D_ALWAYS | D_CATALOG, 16, 6, kLineForm, line.c_str()); }

// The header title of a column, widening the column to it.
string header_field(DISPLAY_RECORD* rec) {
  // The catalogue may supply a longer title than the built-in one, so the column is resized before
  // the title is fitted into it. Print the header before the separator, so that the separator is
  // drawn from the record after this resizing.
  string title = catalog_text(rec->title_set_number, rec->title_msg_number, text_or_empty(rec->title));
  resize_disp_rec(rec, title.c_str());
  string field;
  print_with_width(field, rec, title.c_str(), LEFT_ADJUSTED);
  return field;
}

string separator_field(DISPLAY_RECORD* rec) {
  string sep = catalog_text(kTitleSet, 775, "-");
  string field;
  print_separator(field, rec, sep.c_str());
  return field;
}

string fitted(DISPLAY_RECORD* rec, const char* value) {
  string field;
  print_with_width(field, rec, text_or_empty(value), LEFT_ADJUSTED);
  return field;
}

void join(string& line, const string& field, bool first) {
  if (!first) line += " ";
  line += field;
}

// Gives the first sort key of the standard listing. States not named here get 6, which puts them
// below the queued and held ones and above those being removed or finished.
int state_priority(int status) {
  switch (status) {
    case Step::STATE_RUNNING: return 15;
    case Step::STATE_STARTING: return 14;
    case Step::STATE_PENDING: return 13;
    case Step::STATE_IDLE: return 12;
    case Step::STATE_UNEXPANDED: return 11;
    case Step::STATE_HOLD: return 10;
    case Step::STATE_NOTQUEUED: return 9;
    case Step::STATE_REMOVE_PENDING: return 3;
    case Step::STATE_REMOVED: return 2;
    case Step::STATE_COMPLETED: return 1;
    default: return 6;
  }
}

string date_text(time_t t, bool raw) {
  // A time of zero or below counts as not set and gives an empty field instead of a date at the
  // start of the epoch.
  if (t < 1) return string();
  return string(CreateTimeString(&t, raw ? 1 : 0));
}

// Checks the count, the array, its first entry and the name in turn, so a caller may read
// machine[0]->name without further tests once this answers true.
bool first_machine_named(const CVQ_STEP* s) {
  return s->machine_count > 0 && s->machine && s->machine[0] && s->machine[0]->name && *s->machine[0]->name;
}

// The value of one category for a step: the -f form, or the -r form when raw.
// *pad is cleared for a field that is printed without column padding.
string category_value(int code, CVQ_STEP* s, bool raw, bool* pad) {
  // Callers must have checked p_job, because the job is read below without a test.
  CVQ_JOB* j = s->p_job;
  *pad = true;
  int running = 0, idle = 0;
  // Asked for on each call, whatever the code, because it supplies both the status text and the
  // running and idle marks that decide the host field.
  const char* st = GetStepStatus(s->status, s->flags, raw ? 8 : 4, &running, &idle, s->psid);
  char num[64];
  switch (code) {
    case QRY_JOB_NAME: return string(text_or_empty(j->name));
    case QRY_STEP_NAME: return string(text_or_empty(s->name));
    case QRY_STEP_ID:
      if (!raw) return string(CreateIdString(s, 24, 18, 10));
      // With from_host "n1", cluster 12, proc 0 and schedd host "n2" the raw form is "n1.12.0@n2".
      return string(text_or_empty(s->id.from_host)) +
             string::format(".%d.%d@%s", s->id.cluster, s->id.proc, text_or_empty(j->schedd_host));
    case QRY_OWNER: return string(text_or_empty(j->uname));
    case QRY_STATUS: return string(st);
    case QRY_QUEUE_DATE: return date_text(j->q_date, raw);
    case QRY_DISPATCH_DATE: return date_text(s->dispatch_time, raw);
    case QRY_COMPLETION_DATE:
      // Only a step that has ended shows this date; for other states the field stays empty even if
      // completion_date holds a value.
      switch (s->status) {
        case Step::STATE_COMPLETED:
        case Step::STATE_REJECTED:
        case Step::STATE_REMOVED:
        case Step::STATE_CANCELED:
        case Step::STATE_NOTRUN:
        case Step::STATE_TERMINATED: return date_text(s->completion_date, raw);
        default: return string();
      }
    case QRY_HOLD_DATE: return date_text(s->start_date, raw);
    case QRY_COMPLETION_CODE:
      // Narrower than the list for the completion date: a rejected or not-run step has a date but
      // no code.
      switch (s->status) {
        case Step::STATE_COMPLETED:
        case Step::STATE_REMOVED:
        case Step::STATE_CANCELED:
        case Step::STATE_TERMINATED:
          // The -f column is three places wide, so 1000 is shown as 999 and any negative code as
          // -1. The raw form prints the number unchanged.
          snprintf(num, sizeof num, "%d", raw ? s->completion_code : z_imax(s->completion_code, 999));
          return string(num);
        default: return string();
      }
    case QRY_VIRT_IM_SIZE:
      // The -f column is 11 places wide. 99999999999 still fits as digits; from 100000000000 on
      // the value is printed like "1.000e+11", which takes 9 places.
      if (raw || s->image_size < 100000000000LL)
        snprintf(num, sizeof num, "%lld", static_cast<long long>(s->image_size));
      else
        snprintf(num, sizeof num, "%.3e", static_cast<double>(s->image_size));
      return string(num);
    case QRY_JOB_TYPE:
      switch (s->step_mode) {
        case Step::SERIAL: return string(raw ? "Serial" : "SER");
        case Step::PARALLEL:
          return string(raw ? (s->mpich_job ? "MPICH Parallel" : "General Parallel") : "PAR");
        case Step::PVM: return string("PVM3");
        default: return string();
      }
    case QRY_NUM_HOSTS_ALLOC:
      // A negative count becomes 0 in the raw form but -1 in the -f form, where z_imax also caps
      // it at 9999 to fit four places.
      snprintf(num, sizeof num, "%d",
               raw ? (s->machine_count > 0 ? s->machine_count : 0) : z_imax(s->machine_count, 9999));
      return string(num);
    // Gives an empty value without padding, so under its title a row has only the joining blank.
    case QRY_NUM_USER_WIN_ALLOC: *pad = false; return string();
    case QRY_CV_GROUP: return string(text_or_empty(s->group_name));
    case QRY_UNIX_GROUP: return string(text_or_empty(j->gname));
    case QRY_ACCT_NUM: return string(text_or_empty(s->account));
    case QRY_HOST_NAME: {
      if (!first_machine_named(s)) return string();
      // The real host name is shown only while the step counts as running. A step marked idle that
      // already has a machine shows "(alloc)", and other steps show nothing.
      if (running) {
        if (raw) return string(s->machine[0]->name);
        // The -f host field holds at most 511 characters.
        string h = trim_domain(s->machine[0]->name);
        return h.length() > 511 ? h.substr(0, 511) : h;
      }
      return idle ? string("(alloc)") : string();
    }
    default: return string();
  }
}

}  // namespace

void init_default_disp_recs() {
  struct Default {
    int spec;
    const char* title;
    int number;
    int width;
  };
  // DSP_CAT_START_DATE has no row here, so its record stays zeroed; column_of does not return it.
  // A column added to DispSpecs needs a row here before it is printed.
  static const Default kDefaults[] = {
      {DSP_STD_STEP_ID, "Id", 760, 24},
      {DSP_STD_OWNER, "Owner", 761, 10},
      {DSP_STD_QUEUE_DATE, "Submitted", 762, 11},
      {DSP_STD_STATUS, "ST", 763, 2},
      {DSP_STD_CLASS, "Class", 765, 12},
      {DSP_STD_HOST_NAME, "Running On", 766, -11},
      {DSP_CAT_JOB_NAME, "Job Name", 147, 20},
      {DSP_CAT_STEP_NAME, "Step Name", 148, 20},
      {DSP_CAT_STEP_ID, "Step Id", 149, 24},
      {DSP_CAT_OWNER, "Owner", 150, 11},
      {DSP_CAT_STATUS, "ST", 151, 2},
      {DSP_CAT_QUEUE_DATE, "Queue Date", 152, 11},
      {DSP_CAT_DISPATCH_DATE, "Disp. Date", 153, 11},
      {DSP_CAT_COMPLETION_DATE, "Comp. Date", 154, 11},
      {DSP_CAT_HOLD_DATE, "Hold Until", 155, 11},
      {DSP_CAT_COMPLETION_CODE, "CC", 156, 3},
      {DSP_CAT_VIRT_IM_SIZE, "Im.Size", 158, 11},
      {DSP_CAT_JOB_TYPE, "Type", 159, 4},
      {DSP_CAT_NUM_HOSTS_ALLOC, "NM", 160, 4},
      {DSP_CAT_NUM_USER_WIN_ALLOC, "NW", 161, 4},
      {DSP_CAT_CLASS, "Class", 162, 10},
      {DSP_CAT_CV_GROUP, "CV Group", 163, 10},
      {DSP_CAT_UNIX_GROUP, "Unix Group", 164, 10},
      {DSP_CAT_ACCT_NUM, "Account", 165, 8},
      {DSP_CAT_HOST_NAME, "Running On", 166, 24},
  };
  // Clears what an earlier sizing pass or a long title left behind, so a second call starts again
  // from the default widths.
  memset(dispRecs, 0, sizeof dispRecs);
  for (const Default& d : kDefaults) set_disp_rec(&dispRecs[d.spec], d.title, kTitleSet, d.number, d.width);
}

int CheckUserFormat(char* new_f, int* specified_codes, int spc_size, int* new_code) {
  *new_code = -1;
  if (!new_f) return -1;
  for (const CategoryName& c : kCategories) {
    if (strcmp(new_f, c.name) != 0) continue;
    *new_code = c.code;
    // The code is already in *new_code here, so the caller gets it for a repeated word as well.
    // With spc_size 0 the loop is skipped and the word counts as new.
    for (int i = 0; i < spc_size; ++i)
      if (specified_codes[i] == c.code) return -2;
    return 0;
  }
  return -1;
}

int GetUserFormatList(char*** argv, int* format_list, int* format_list_size) {
  *format_list_size = 0;
  // An empty word list answers -1 with no message printed.
  if (!argv || !*argv || !**argv) return -1;
  int rc = 0;
  // Stops at the first word that does not begin with "%": for "%jn" "%id" "x" two codes are stored
  // and *argv is left at "x".
  for (; **argv && (**argv)[0] == '%'; ++*argv) {
    int code = -1;
    // Compares with the codes stored so far. A stored -1 from an earlier bad word cannot match,
    // since the codes in the table are 0 or higher.
    int found = CheckUserFormat(**argv + 1, format_list, *format_list_size, &code);
    // Only 19 names exist and each may appear once, so a list longer than
    // its room always holds a bad word: words beyond the room are refused
    // and never stored.
    const bool room = *format_list_size < FORMAT_LIST_MAXSIZE;
    if (found == -2) {
      dprintfx(D_ALWAYS | D_CATALOG, 16, 86,
               "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
               MyName);
      // Reading goes on after an error, so one run reports all the bad words and *argv still ends
      // up past the list.
      rc = -1;
    } else if (found == -1 || !room) {
      dprintfx(D_ALWAYS | D_CATALOG, 16, 89,
               "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
               MyName);
      rc = -1;
    }
    // Repeated and unknown words are stored too, the unknown ones as -1. The count therefore does
    // not tell whether the list is good; the caller must look at the return value.
    if (room) format_list[(*format_list_size)++] = code;
  }
  if (*format_list_size == 0) return -1;
  return rc;
}

void DisplayStepStandard(int showType, CVQ_STEP* cvq_step, int minor_opt) {
  if (showType == SHOW_HEADER || showType == SHOW_SEPARATOR) {
    string line;
    // Relies on the standard columns being numbered without gaps from DSP_STD_STEP_ID to
    // DSP_STD_HOST_NAME, in printing order.
    for (int i = DSP_STD_STEP_ID; i <= DSP_STD_HOST_NAME; ++i)
      join(line, showType == SHOW_HEADER ? header_field(&dispRecs[i]) : separator_field(&dispRecs[i]),
           i == DSP_STD_STEP_ID);
    print_line(line);
    return;
  }
  if (showType != SHOW_INFO && showType != SHOW_SIZING) return;
  if (!cvq_step || !cvq_step->p_job) return;
  CVQ_JOB* j = cvq_step->p_job;

  const char* id = CreateIdString(cvq_step, 24, 18, 10);
  const char* owner = text_or_empty(j->uname);
  const char* jobclass = text_or_empty(cvq_step->jobclass);
  // Sizing must cover all steps before the first SHOW_INFO call, because rows are padded when they
  // are stored and are not padded again when printed.
  if (showType == SHOW_SIZING) {
    resize_disp_rec(&dispRecs[DSP_STD_STEP_ID], id);
    resize_disp_rec(&dispRecs[DSP_STD_OWNER], owner);
    resize_disp_rec(&dispRecs[DSP_STD_CLASS], jobclass);
    return;
  }

  // "mm/dd hh:mm" with the month right- and the day left-adjusted in two
  // places each.
  char submitted[16] = "";
  struct tm tmv;
  time_t q = j->q_date;
  // If the time cannot be converted, submitted stays empty and the column is filled with blanks.
  if (localtime_r(&q, &tmv)) {
    char* p = submitted;
    // Writes a number as two characters without an end mark; values outside 0 to 99 are written as
    // 0. March 7 at 09:05 gives " 3/7  09:05", which is 11 characters, the default width of the
    // column.
    auto two = [&p](int v, bool zero, bool left) {
      if (v < 0 || v > 99) v = 0;
      char hi = v >= 10 ? static_cast<char>('0' + v / 10) : (zero ? '0' : ' ');
      char lo = static_cast<char>('0' + v % 10);
      if (hi == ' ' && left) {
        *p++ = lo;
        *p++ = ' ';
      } else {
        *p++ = hi;
        *p++ = lo;
      }
    };
    two(tmv.tm_mon + 1, false, false);
    *p++ = '/';
    two(tmv.tm_mday, false, true);
    *p++ = ' ';
    two(tmv.tm_hour, true, false);
    *p++ = ':';
    two(tmv.tm_min, true, false);
    *p = '\0';
  }
  int running = 0, idle = 0;
  const char* st = GetStepStatus(cvq_step->status, cvq_step->flags, 2, &running, &idle, cvq_step->psid);
  const char* host = "";
  std::string host_text;
  // A scale-across step shows that word instead of a machine name, and only while it runs; its
  // machine list is not looked at here.
  if (cvq_step->cluster_option && strcasecmp(cvq_step->cluster_option, "scale_across") == 0) {
    if (running) host = "scale_across";
  } else if (first_machine_named(cvq_step) && running) {
    const char* name = cvq_step->machine[0]->name;
    const char* dot = strchr(name, '.');
    // host_text keeps the shortened name alive until the row is built, since host only points into
    // it.
    host_text.assign(name, dot ? static_cast<size_t>(dot - name) : strlen(name));
    host = host_text.c_str();
  }

  std::string row;
  row.reserve(128);
  // The fields must follow in the same order, with the same single blanks, as the header loop
  // above, or titles and values no longer line up.
  append_with_width(row, &dispRecs[DSP_STD_STEP_ID], id, LEFT_ADJUSTED);
  row += ' ';
  append_with_width(row, &dispRecs[DSP_STD_OWNER], owner, LEFT_ADJUSTED);
  row += ' ';
  append_with_width(row, &dispRecs[DSP_STD_QUEUE_DATE], submitted, LEFT_ADJUSTED);
  row += ' ';
  append_with_width(row, &dispRecs[DSP_STD_STATUS], st, LEFT_ADJUSTED);
  row += ' ';
  append_with_width(row, &dispRecs[DSP_STD_CLASS], jobclass, LEFT_ADJUSTED);
  row += ' ';
  append_with_width(row, &dispRecs[DSP_STD_HOST_NAME], host, LEFT_ADJUSTED);

  auto* sl = static_cast<CVQ_STATUS_LINE*>(calloc(1, sizeof(CVQ_STATUS_LINE)));
  if (!sl) OutOfMemory();
  sl->sort_key1 = state_priority(cvq_step->status);
  sl->sort_key2 = j->q_date;
  // One more byte than the row length, so that the copy below includes the closing NUL.
  sl->status_line = static_cast<char*>(malloc(row.size() + 1));
  if (!sl->status_line) OutOfMemory();
  memcpy(sl->status_line, row.c_str(), row.size() + 1);
  // Writing at index size() appends the row and relies on the vector growing on access. From here
  // on the list owns the entry.
  query_status_lines[query_status_lines.size()] = sl;
}

void Display_F_Format(int showType, CVQ_STEP* cvq_step, int* format_list, int format_list_size) {
  string line;
  if (showType == SHOW_HEADER || showType == SHOW_SEPARATOR) {
    for (int i = 0; i < format_list_size; ++i) {
      int col = column_of(format_list[i]);
      string field;
      // A code without a column, such as that of "Xu", gives an empty field but is still joined
      // with a blank, as it is in the rows, so later columns stay aligned.
      if (col >= 0) field = showType == SHOW_HEADER ? header_field(&dispRecs[col]) : separator_field(&dispRecs[col]);
      join(line, field, i == 0);
    }
    print_line(line);
    return;
  }
  if (showType != SHOW_INFO && showType != SHOW_SIZING) return;
  if (!cvq_step || !cvq_step->p_job) return;
  for (int i = 0; i < format_list_size; ++i) {
    int code = format_list[i];
    int col = column_of(code);
    bool pad = true;
    string value = category_value(code, cvq_step, false, &pad);
    // Done for SHOW_INFO as well as for sizing, and before the value is fitted below. Without a
    // sizing pass, a long value would widen the column only from its own row on.
    if (col >= 0 && W_option && widened_by_W(code)) resize_disp_rec(&dispRecs[col], value.c_str());
    if (showType == SHOW_INFO) join(line, (col >= 0 && pad) ? fitted(&dispRecs[col], value.c_str()) : value, i == 0);
  }
  if (showType == SHOW_INFO) print_line(line);
}

void Display_R_Format(CVQ_STEP* cvq_step, int* format_list, int format_list_size) {
  if (!cvq_step || !cvq_step->p_job) return;
  string line;
  for (int i = 0; i < format_list_size; ++i) {
    bool pad = true;
    line += category_value(format_list[i], cvq_step, true, &pad);
    // An empty value still gets its mark, so fields keep their positions: owner "u1", an unset
    // date and a serial step give "u1!!Serial" once the last mark is cut.
    line += "!";
  }
  if (line.length() > 0) line = line.substr(0, line.length() - 1);
  print_line(line);
}

int Comp_QS_Lines(const void* p1, const void* p2) {
  const CVQ_STATUS_LINE* a = *static_cast<CVQ_STATUS_LINE* const*>(p1);
  const CVQ_STATUS_LINE* b = *static_cast<CVQ_STATUS_LINE* const*>(p2);
  // Compares instead of subtracting, so large dates cannot overflow the result. A running step
  // (15) comes before an idle one (12), whatever their dates.
  if (a->sort_key1 != b->sort_key1) return a->sort_key1 > b->sort_key1 ? -1 : 1;
  if (a->sort_key2 != b->sort_key2) return a->sort_key2 < b->sort_key2 ? -1 : 1;
  return 0;
}

void DisplayQueryStatusLines() {
  int n = query_status_lines.size();
  if (n <= 0) return;
  // Sorts a copy of the pointers, which leaves the order of the global list as it was.
  auto** lines = static_cast<CVQ_STATUS_LINE**>(calloc(static_cast<size_t>(n) + 1, sizeof(CVQ_STATUS_LINE*)));
  if (!lines) OutOfMemory();
  for (int i = 0; i < n; ++i) lines[i] = query_status_lines[i];
  qsort(lines, static_cast<size_t>(n), sizeof(CVQ_STATUS_LINE*), Comp_QS_Lines);
  // Each row goes out in the catalogued line form; when that form is the
  // row and its newline, many rows go out in one message.
  if (catalog_text(16, 6, kLineForm) != kLineForm) {
    // A catalogue form that differs from the plain one may put other text around a row, so here
    // the rows go through it one by one.
    for (int i = 0; i < n; ++i)
      if (lines[i]) print_line(string(text_or_empty(lines[i]->status_line)));
  } else {
    constexpr size_t kBlock = 64 * 1024;
    std::string block;
    // The extra 1024 bytes let a row of up to 1023 characters pass the flush mark without the
    // block being reallocated.
    block.reserve(kBlock + 1024);
    for (int i = 0; i < n; ++i) {
      if (!lines[i]) continue;
      block += text_or_empty(lines[i]->status_line);
      block += '\n';
      if (block.size() >= kBlock) {
        // The block is passed as an argument and not as the format, so a percent sign in a class
        // or host name is printed as it is.
        dprintfx(D_ALWAYS, "%s", block.c_str());
        block.clear();
      }
    }
    // Prints what is left below the flush mark; for a short listing this is the only output.
    if (!block.empty()) dprintfx(D_ALWAYS, "%s", block.c_str());
  }
  // Frees the pointer array alone; the rows still belong to query_status_lines.
  free(lines);
}

void DisplayStepTotals(int total, int waiting, int pending, int running, int held, int preempted) {
  dprintfx(D_ALWAYS, "\n");
  if (query_all_jobs)
    dprintfx(D_ALWAYS | D_CATALOG, 14, 513,
             "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d "
             "preempted\n",
             total, waiting, pending, running, held, preempted);
  else
    dprintfx(D_ALWAYS | D_CATALOG, 14, 597,
             "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d "
             "preempted\n",
             total, waiting, pending, running, held, preempted);
}
