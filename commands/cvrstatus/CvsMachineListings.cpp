/*
 * Turns the machine records of cvrstatus into printed listings, several of them driven by tables
 * that tie a column to its value. The two flag setters scan the records first, then
 * init_default_disp_recs reads their flags while it fills dispRecs. Column listings are then made
 * by calls with a show type: SHOW_SIZING per record, SHOW_HEADER for the titles, SHOW_INFO per
 * record, with Row joining the fitted fields into one line. The long, adapter and MCM listings
 * bypass dispRecs and take a null record as the request for their rule or heading. The summary
 * reads counts gathered beforehand, among them cur_len, so it must run before those are freed.
 */
#include "CvsMachineListings.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/query/ResourceManagerApiProcess.h"
#include "net/Machine.h"
#include "util/ByteText.h"
#include "util/Debug.h"
#include "util/TimeText.h"

// The flag setters below only ever raise these flags, so one large record is enough to widen a
// column for the whole run. Setting one after init_default_disp_recs changes no width.
int ShortFormat_wide = 0;
int F_FORMAT_load_avg_large = 0;
int F_FORMAT_virt_mem_64 = 0;
int F_FORMAT_real_mem_64 = 0;
int F_FORMAT_exe_disk_64 = 0;

namespace {

// The message catalogue set that goes with the message numbers passed to dprintfx, catalog_text
// and set_disp_rec here.
constexpr int kSet = 16;

// The category words of -f and -r, in the order of the help text, with
// their codes and columns.
struct Category {
  const char* word;
  int code;
  int column;
};
// CheckUserFormat searches this table by word and category_of_code by code, so both must stay
// unique. A new category also needs a case in category_value and a column in
// init_default_disp_recs.
const Category kCategories[] = {
    {"n", STATUS_MACHINE_NAME, DSP_CAT_MACHINE_NAME},     {"sca", STATUS_SCHEDD_AVAIL, DSP_CAT_SCHEDD_AVAIL},
    {"sta", STATUS_STARTD_AVAIL, DSP_CAT_STARTD_AVAIL},   {"scs", STATUS_SCHEDD_STATE, DSP_CAT_SCHEDD_STATE},
    {"sts", STATUS_STARTD_STATE, DSP_CAT_STARTD_STATE},   {"inq", STATUS_JOBS_INQ, DSP_CAT_JOBS_INQ},
    {"act", STATUS_JOBS_DISPATCH, DSP_CAT_JOBS_DISPATCH}, {"l", STATUS_LOAD_AVERAGE, DSP_CAT_LOAD_AVERAGE},
    {"i", STATUS_KBDD_IDLE, DSP_CAT_KBDD_IDLE},           {"o", STATUS_OP_SYS, DSP_CAT_OP_SYS},
    {"a", STATUS_ARCHITECTURE, DSP_CAT_ARCHITECTURE},     {"v", STATUS_VIRT_MEMORY, DSP_CAT_VIRT_MEMORY},
    {"d", STATUS_AVAIL_DISK, DSP_CAT_AVAIL_DISK},         {"m", STATUS_REAL_MEMORY, DSP_CAT_REAL_MEMORY},
    {"cpu", STATUS_NO_OF_CPUS, DSP_CAT_NO_OF_CPUS},       {"cm", STATUS_CUSTOM_METRIC, DSP_CAT_CUSTOM_METRIC},
};

// The pointer leads into the static table and stays valid for the whole run. A code without an
// entry, such as the -1 of an unknown word, gives nullptr, and the callers then skip the column.
const Category* category_of_code(int code) {
  for (const Category& c : kCategories)
    if (c.code == code) return &c;
  return nullptr;
}

// Record texts may be NULL when a value is unset; building a std::string from NULL or printing it
// with %s is undefined, so they pass through here first.
const char* text_or_empty(const char* s) {
  return s ? s : "";
}

// fmt must hold exactly one long long conversion. 32 bytes are enough for a plain %lld, whose
// longest result is 20 characters with the sign.
std::string number(const char* fmt, long long v) {
  char buf[32];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// fmt must hold one double conversion. A result longer than 63 characters is cut by snprintf
// rather than written past the buffer.
std::string real_number(const char* fmt, double v) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// One listing line being built: fields fitted to their columns, one blank
// between them.
class Row {
 public:
  // The flag, not the length of text_, decides on the blank, so a first field that adds no text is
  // still followed by a separator and later columns don't shift.
  void add(int column, const char* value, int adjust) {
    if (!first_) text_ += " ";
    first_ = false;
    append_with_width(text_, &dispRecs[column], value, adjust);
  }
  void add(int column, const std::string& value, int adjust) { add(column, value.c_str(), adjust); }
  // The title goes through the same add as the values, so it is fitted to the same dispRecs entry
  // and stands above them.
  void header(int column) {
    string title = ColumnTitle(&dispRecs[column]);
    add(column, title.c_str(), LEFT_ADJUSTED);
  }
  void print() const { PrintLine(string(text_.c_str())); }

 private:
  std::string text_;
  bool first_ = true;
};

void print(const std::string& line) {
  PrintLine(string(line.c_str()));
}

// Bytes in the abbreviated form the query commands share ("1.500 kb").
std::string bytes_text(int64_t bytes) {
  return AbbreviatedByteFormat2(bytes).c_str();
}

// a x b, held at the largest value instead of overflowing.
int64_t product(int64_t a, int64_t b) {
  // Both callers clamp their factors to 0 or more, so an overflow can only be upward and INT64_MAX
  // is the nearest value. A negative overflow would also give INT64_MAX, so keep the clamps.
  int64_t p = 0;
  if (__builtin_mul_overflow(a, b, &p)) return INT64_MAX;
  return p;
}

// The machine text of the resource and MCM listings: "#" marks a machine
// whose execution daemon is down; without -W a long name is cut with "-".
std::string machine_text(const MACH_STATUS_SHORT* r) {
  // The marks count toward the limit of 30 characters. A 31-character name becomes 29 characters
  // and "-" when the daemon is up, or 28 characters and "-#" when it is down. With W_option the
  // name stays whole and only the "#" is added.
  std::string name = text_or_empty(r->name);
  if (r->startd_avail == 1) {
    if (W_option || name.size() <= 30) return name;
    return name.substr(0, 29) + "-";
  }
  if (W_option || name.size() <= 29) return name + "#";
  return name.substr(0, 28) + "-#";
}

// One catalogued line of the long listing with a text value.
void long_text(int number_, const char* fmt, const char* value) {
  // The arguments are variadic, so the conversion in fmt has to match the helper: %s here, %d in
  // long_int, %f in long_real, %lld in long_int64.
  dprintfx(D_ALWAYS | D_CATALOG, kSet, number_, fmt, text_or_empty(value));
}
void long_text(int number_, const char* fmt, const std::string& value) {
  long_text(number_, fmt, value.c_str());
}
void long_int(int number_, const char* fmt, int value) {
  dprintfx(D_ALWAYS | D_CATALOG, kSet, number_, fmt, value);
}
void long_real(int number_, const char* fmt, double value) {
  dprintfx(D_ALWAYS | D_CATALOG, kSet, number_, fmt, value);
}
void long_int64(int number_, const char* fmt, int64_t value) {
  // int64_t may be a plain long, while the formats say %lld; the cast makes the argument the type
  // that the conversion reads.
  dprintfx(D_ALWAYS | D_CATALOG, kSet, number_, fmt, static_cast<long long>(value));
}

std::string kb(int64_t v) {
  return number("%lld", v) + " kb";
}
std::string mb(int64_t v) {
  // A negative amount is shown as 0 here, whereas kb prints it as given. DisplayLongFormat
  // therefore clamps the virtual memory itself before it calls kb.
  return number("%lld", v < 0 ? 0 : v) + " mb";
}
std::string time_of(int t) {
  return NLS_Time_r(static_cast<time_t>(t)).c_str();
}

const char kRule[] = "===============================================================================\n";

// The value of one user-format category for a record, in the -f (clamped)
// or the -r (raw) form.
std::string category_value(int code, const MACH_STATUS_SHORT* r, bool raw) {
  // Raw output prints the number untouched. Otherwise a negative becomes -1, and the wide flag
  // decides the upper end: 3000000000 prints in full when the flag is set and as 2147483647 when
  // it is not, since the column is then only 12 wide.
  auto memory = [&](int64_t v, int wide) {
    if (raw) return number("%lld", v);
    if (wide) return number("%lld", z_imax64(v, INT64_MAX));
    return number("%lld", v < 0 ? -1 : (v > INT_MAX ? INT_MAX : v));
  };
  switch (code) {
    case STATUS_MACHINE_NAME:
      return text_or_empty(r->name);
    case STATUS_SCHEDD_AVAIL:
      return number("%lld", r->schedd_avail);
    case STATUS_STARTD_AVAIL:
      return number("%lld", r->startd_avail);
    case STATUS_SCHEDD_STATE:
      return raw ? text_or_empty(r->schedd_state) : ShortenState(r->schedd_state);
    case STATUS_STARTD_STATE:
      return raw ? text_or_empty(r->startd_state) : ShortenState(r->startd_state);
    case STATUS_JOBS_INQ:
      // Clamped to 0 through 999999, at most six digits for a column of seven. The raw form shows
      // a negative count as it is.
      return number("%lld", raw ? r->schedd_jobq : p_imax(r->schedd_jobq, 999999));
    case STATUS_JOBS_DISPATCH:
      return number("%lld", raw ? r->jobs_scheduled : p_imax(r->jobs_scheduled, 999999));
    case STATUS_LOAD_AVERAGE: {
      // The raw form has no column to fit, so the value alone decides. In the -f form the exponent
      // also needs the flag that widened the column: 1234.5 then prints as 1.23e+03.
      bool exponent = r->load_avg > 999.99 && (raw || F_FORMAT_load_avg_large);
      return real_number(exponent ? "%.2e" : "%.2f", r->load_avg);
    }
    case STATUS_KBDD_IDLE:
      return number("%lld", raw ? r->kbd_idle : p_imax(r->kbd_idle, 9999));
    case STATUS_OP_SYS:
      return text_or_empty(r->op_sys);
    case STATUS_ARCHITECTURE:
      return text_or_empty(r->arch);
    case STATUS_VIRT_MEMORY:
      return memory(r->virt_mem, F_FORMAT_virt_mem_64);
    case STATUS_REAL_MEMORY:
      return memory(r->real_mem, F_FORMAT_real_mem_64);
    case STATUS_AVAIL_DISK:
      return memory(r->exe_disk, F_FORMAT_exe_disk_64);
    case STATUS_NO_OF_CPUS:
      // A negative processor count shows as -1, not as 0 like the job counts, because z_imax is
      // used here and p_imax there.
      return number("%lld", raw ? r->cpus : z_imax(r->cpus, 9999));
    case STATUS_CUSTOM_METRIC:
      return number("%lld", r->custom_metric);
    // An unknown code yields an empty text. In the raw form its "!" is still written, so the
    // fields after it keep their positions.
    default:
      return std::string();
  }
}

// Nonzero when a and b differ as texts (a missing text is the empty one).
int compare_texts(const char* a, const char* b) {
  // Name_Comp relies on the sign of this result as well, so a replacement has to order the texts
  // and not merely tell them apart.
  return strcmpx(text_or_empty(a), text_or_empty(b));
}

}  // namespace

// The widths in the table are computed from the flags at the moment of the call, which is why the
// flag setters have to run before it. Sizing calls belong after it, since it gives the listed
// entries their starting widths.
void init_default_disp_recs() {
  struct Column {
    int index;
    const char* title;
    int number;
    int width;
  };
  const Column columns[] = {
      {DSP_STD_MACHINE_NAME, "Name", 215, 25},
      {DSP_STD_SCHEDD_AVAIL, "Schedd", 216, 6},
      {DSP_STD_JOBS_INQ, "InQ", 217, ShortFormat_wide ? 6 : 4},
      {DSP_STD_JOBS_DISPATCH, "Act", 218, ShortFormat_wide ? 6 : 3},
      {DSP_STD_STARTD_STATE, "Startd", 219, 6},
      {DSP_STD_LOAD_AVERAGE, "LdAvg", 221, 5},
      {DSP_STD_KBDD_IDLE, "Idle", 222, 4},
      {DSP_STD_ARCHITECTURE, "Arch", 223, 9},
      {DSP_STD_OP_SYS, "OpSys", 224, 9},
      {DSP_CR_MACHINE_NAME, "Machine", 227, 30},
      {DSP_CR_CONSUMABLE_RES, "Consumable Resource(Total)", 229, -49},
      {DSP_CAT_MACHINE_NAME, "Name", 56, 25},
      {DSP_CAT_SCHEDD_AVAIL, "ScA", 57, 4},
      {DSP_CAT_STARTD_AVAIL, "StA", 58, 4},
      {DSP_CAT_SCHEDD_STATE, "Schedd", 59, 8},
      {DSP_CAT_STARTD_STATE, "Startd", 60, 8},
      {DSP_CAT_JOBS_INQ, "InQ", 61, 7},
      {DSP_CAT_JOBS_DISPATCH, "Act", 62, 7},
      {DSP_CAT_JOBS_RUNNING, "Run", 63, 7},
      {DSP_CAT_LOAD_AVERAGE, "LdAvg", 64, F_FORMAT_load_avg_large ? 11 : 7},
      {DSP_CAT_KBDD_IDLE, "Idle", 65, 5},
      {DSP_CAT_OP_SYS, "OpSys", 66, 8},
      {DSP_CAT_ARCHITECTURE, "Arch", 67, 8},
      {DSP_CAT_VIRT_MEMORY, "FreeVMemory", 68, F_FORMAT_virt_mem_64 ? 20 : 12},
      {DSP_CAT_REAL_MEMORY, "Memory", 69, F_FORMAT_real_mem_64 ? 20 : 12},
      {DSP_CAT_AVAIL_DISK, "FreeDisk", 70, F_FORMAT_exe_disk_64 ? 20 : 12},
      {DSP_CAT_NO_OF_CPUS, "Cpus", 72, 5},
      {DSP_CAT_CUSTOM_METRIC, "CustMetric", 73, 12},
  };
  // Each entry is addressed by its index, so the order of the table does not matter; c.number is
  // the title's message number in set kSet.
  for (const Column& c : columns) set_disp_rec(&dispRecs[c.index], c.title, kSet, c.number, c.width);
  // The entry is set up only with T_option, the same condition under which shown() lets the super
  // node column appear.
  if (T_option) set_disp_rec(&dispRecs[DSP_STD_SUPER_NODE], "Supenode", kSet, 296, 3);
}

void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count) {
  if (!records || count < 1) return;
  for (int i = 0; i < count; ++i) {
    const MACH_STATUS_SHORT* r = records[i];
    // The limits are the largest numbers that fit the narrow columns: four digits for InQ and
    // three for Act. One flag widens both to six, so a machine with 12345 queued jobs also widens
    // Act.
    if (r && (r->schedd_jobq > 9999 || r->jobs_scheduled > 999)) ShortFormat_wide = 1;
  }
}

void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count) {
  if (!records || count < 1) return;
  for (int i = 0; i < count; ++i) {
    const MACH_STATUS_SHORT* r = records[i];
    if (!r) continue;
    // A value above INT_MAX needs more than the narrow form can show, so its column goes from 12
    // to 20. Each memory or disk column has its own flag and widens by itself.
    if (r->virt_mem > INT_MAX) F_FORMAT_virt_mem_64 = 1;
    if (r->real_mem > INT_MAX) F_FORMAT_real_mem_64 = 1;
    if (r->exe_disk > INT_MAX) F_FORMAT_exe_disk_64 = 1;
    // 999.99 and -999.99 still fit the column of seven characters; anything beyond raises the
    // flag, which makes the column eleven wide and allows the exponent form.
    if (r->load_avg > 999.99 || r->load_avg < -999.99) F_FORMAT_load_avg_large = 1;
  }
}

// The word comes without its "%" and must match exactly, case included; a null word matches
// nothing. *code is set on every path, and an unknown word is reported as such before any search
// for repeats, so two unknown words never count as duplicates.
int CheckUserFormat(const char* word, int* specified_codes, int count, int* code) {
  const Category* found = nullptr;
  for (const Category& c : kCategories)
    if (word && strcmp(word, c.word) == 0) {
      found = &c;
      break;
    }
  if (!found) {
    *code = -1;
    return -1;
  }
  *code = found->code;
  for (int i = 0; specified_codes && i < count; ++i)
    if (specified_codes[i] == found->code) return -2;
  return 0;
}

// Reads words until the first that does not begin with "%" or the NULL end, and leaves the
// caller's cursor there. With "%n %l host" it stores 1 and 128 and stops at host. No word at all
// gives -1 without a message, while a first word without "%" gives 0 and an empty list.
int GetUserFormatList(char*** words, int* format_list, int* format_list_size) {
  *format_list_size = 0;
  if (!words || !*words || !**words) return -1;
  int rc = 0;
  int taken = 0;
  // The loop goes on after a bad word, so each faulty word gets its own message in one run; rc
  // remembers that there was one.
  for (; **words && (**words)[0] == '%'; ++*words) {
    int code = 0;
    // Limits the duplicate search to slots that have been written, because taken goes on counting
    // after the list is full.
    int stored = taken < kMaxFormatCodes ? taken : kMaxFormatCodes;
    int result = CheckUserFormat(**words + 1, format_list, stored, &code);
    if (result == -1) {
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 89,
               "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
               MyName);
      rc = -1;
    } else if (result == -2) {
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 86,
               "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
               MyName);
      rc = -1;
    }
    // The list holds at most kMaxFormatCodes codes; a longer list always
    // repeats a category and has failed by then.
    if (taken < kMaxFormatCodes) format_list[taken] = code;
    ++taken;
  }
  *format_list_size = taken < kMaxFormatCodes ? taken : kMaxFormatCodes;
  return rc;
}

namespace {

// The columns of the standard listing in their order, each with the
// listings that show it (every one, only without -T or only with it), its
// adjustment and its value for a machine.
enum class Shown { kAlways, kWithoutT, kWithT };
struct ShortColumn {
  int column;
  Shown shown;
  int adjust;
  // A plain function pointer, which the lambdas below can become because they capture nothing. It
  // is called only with a record that DisplayShortFormat has found non-null.
  std::string (*value)(MACH_STATUS_SHORT*);
};
// The header and the machine lines both walk this table with the same shown() test. That keeps
// titles and values in step, so a column is added or moved here and nowhere else.
const ShortColumn kShortColumns[] = {
    {DSP_STD_MACHINE_NAME, Shown::kAlways, LEFT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return text_or_empty(r->name); }},
    {DSP_STD_SCHEDD_AVAIL, Shown::kWithoutT, LEFT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return ShortenState(r->schedd_state); }},
    {DSP_STD_JOBS_INQ, Shown::kWithoutT, RIGHT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return number("%lld", p_imax(r->schedd_jobq, 999999)); }},
    {DSP_STD_JOBS_DISPATCH, Shown::kWithoutT, RIGHT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return number("%lld", p_imax(r->jobs_scheduled, 999999)); }},
    {DSP_STD_STARTD_STATE, Shown::kAlways, LEFT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return ShortenState(r->startd_state); }},
    {DSP_STD_SUPER_NODE, Shown::kWithT, RIGHT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return number("%lld", r->supernode); }},
    {DSP_STD_LOAD_AVERAGE, Shown::kWithoutT, LEFT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string {
       // The format is chosen from the unclamped load and then applied to the clamped one, which
       // keeps the text within five characters: 12.5 gives 12.50, 123.46 gives 123.5 and 1234.6
       // gives 1235. A negative load prints as 0.00.
       return real_number(p_ndec(r->load_avg), p_dmax(r->load_avg, 99999));
     }},
    {DSP_STD_KBDD_IDLE, Shown::kWithoutT, RIGHT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return number("%lld", p_imax(r->kbd_idle, 9999)); }},
    {DSP_STD_ARCHITECTURE, Shown::kWithoutT, LEFT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return text_or_empty(r->arch); }},
    {DSP_STD_OP_SYS, Shown::kWithoutT, LEFT_ADJUSTED,
     [](MACH_STATUS_SHORT* r) -> std::string { return text_or_empty(r->op_sys); }},
};

bool shown(const ShortColumn& c) {
  // For the conditional columns two truths are compared. Without -T a kWithoutT column gives false
  // == false and is shown, while a kWithT column gives true == false and is not.
  return c.shown == Shown::kAlways || (c.shown == Shown::kWithT) == (T_option != 0);
}

}  // namespace

// Sizing has to pass over the records before the header is printed, or the header uses the old
// name width. The header needs no record; the other two types do nothing for a null one.
void DisplayShortFormat(int showType, MACH_STATUS_SHORT* record) {
  Row line;
  switch (showType) {
    case SHOW_HEADER:
      for (const ShortColumn& c : kShortColumns)
        if (shown(c)) line.header(c.column);
      line.print();
      return;
    case SHOW_SIZING:
      // Only the name column is fitted to the data; the other columns keep the widths set at the
      // start and rely on clamped values.
      if (record) resize_disp_rec(&dispRecs[DSP_STD_MACHINE_NAME], text_or_empty(record->name));
      return;
    case SHOW_INFO:
      if (!record) return;
      for (const ShortColumn& c : kShortColumns)
        if (shown(c)) line.add(c.column, c.value(record), c.adjust);
      line.print();
      return;
    default:
      return;
  }
}

// format_list is the result of GetUserFormatList. Codes without a category are skipped in the
// header and in the lines alike, so the remaining columns still agree.
void DisplayUser_F_Format(int showType, int* format_list, int format_list_size, MACH_STATUS_SHORT* record) {
  if (!format_list) return;
  Row line;
  switch (showType) {
    case SHOW_HEADER:
      for (int i = 0; i < format_list_size; ++i) {
        const Category* c = category_of_code(format_list[i]);
        if (c) line.header(c->column);
      }
      line.print();
      return;
    case SHOW_SIZING:
      if (record) resize_disp_rec(&dispRecs[DSP_CAT_MACHINE_NAME], text_or_empty(record->name));
      return;
    case SHOW_INFO:
      if (!record) return;
      for (int i = 0; i < format_list_size; ++i) {
        const Category* c = category_of_code(format_list[i]);
        if (c) line.add(c->column, category_value(c->code, record, false), LEFT_ADJUSTED);
      }
      line.print();
      return;
    default:
      return;
  }
}

// The raw form has no header, no padding and no clamping; a reader finds a field by its place
// between the "!" marks. The codes for name and load give, for example, nodeA!0.50.
void DisplayUser_R_Format(int* format_list, int format_list_size, MACH_STATUS_SHORT* record) {
  if (!record || !format_list) return;
  std::string line;
  for (int i = 0; i < format_list_size; ++i) {
    if (i) line += "!";
    line += category_value(format_list[i], record, true);
  }
  print(line);
}

void DisplayMachineResourceFormat(int showType, MACH_STATUS_SHORT* record) {
  Row line;
  switch (showType) {
    case SHOW_HEADER:
      line.header(DSP_CR_MACHINE_NAME);
      line.header(DSP_CR_CONSUMABLE_RES);
      line.print();
      return;
    case SHOW_SEPARATOR: {
      string sep = catalog_text(kSet, 214, "-");
      string machine, resources;
      // The two runs are built apart because each follows the width of its own column, so this
      // must come after sizing.
      print_separator(machine, &dispRecs[DSP_CR_MACHINE_NAME], sep.c_str());
      print_separator(resources, &dispRecs[DSP_CR_CONSUMABLE_RES], sep.c_str());
      // The single blank is the one that Row puts between fields; with another gap the separator
      // would not line up with the header.
      print(std::string(machine.c_str()) + " " + resources.c_str());
      return;
    }
    case SHOW_SIZING:
      // Sized with the marked and perhaps shortened text that SHOW_INFO prints, not with the bare
      // name, since the "#" takes a character too.
      if (record) resize_disp_rec(&dispRecs[DSP_CR_MACHINE_NAME], machine_text(record).c_str());
      return;
    case SHOW_INFO:
      if (!record) return;
      line.add(DSP_CR_MACHINE_NAME, machine_text(record), LEFT_ADJUSTED);
      line.add(DSP_CR_CONSUMABLE_RES, text_or_empty(record->consumable_res), LEFT_ADJUSTED);
      line.print();
      return;
    default:
      return;
  }
}

void DisplayMCMFormat(MACH_STATUS_SHORT* record) {
  if (!record) {
    dprintfx(D_ALWAYS, "Machine               MCM details \n");
    dprintfx(D_ALWAYS, "--------------------- -------------------------------------------------\n");
    return;
  }
  dprintfx(D_ALWAYS, "%s\n", machine_text(record).c_str());
  // The text already has its left margin from CreateMachStatusShort. A machine without MCM text
  // has NULL here and prints an empty line.
  dprintfx(D_ALWAYS, "%s\n", text_or_empty(record->mcms));
}

void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record) {
  if (!record) {
    dprintfx(D_ALWAYS | D_CATALOG, kSet, 74, kRule);
    return;
  }
  dprintfx(D_ALWAYS, "%s\n", text_or_empty(record->name));
  // Every entry of the list ends with its own newline, so the one in the format leaves a blank
  // line after the machine. The message for an empty list ends with two newlines for the same
  // spacing.
  if (record->adapter_list && *record->adapter_list)
    dprintfx(D_ALWAYS, "%s\n", record->adapter_list);
  else
    dprintfx(D_ALWAYS | D_CATALOG, kSet, 252, "No adapters are available.\n\n");
}

// Values are printed nearly as the record holds them, and NULL texts as empty. The labels are
// padded so that values start after 22 characters, the indent that CreateMachStatusLong gives to
// continuation lines.
void DisplayLongFormat(MACH_STATUS_LONG* r) {
  if (!r) {
    dprintfx(D_ALWAYS | D_CATALOG, kSet, 74, kRule);
    return;
  }
  long_text(8, "Name                = %1$s\n", r->name);
  long_text(9, "Machine             = %1$s\n", r->full_name);
  long_text(294, "Machine Group       = %1$s\n", r->machine_group);
  long_text(10, "Arch                = %1$s\n", r->arch);
  long_text(11, "OpSys               = %1$s\n", r->op_sys);
  long_text(305, "Island              = %1$s\n", r->island);
  long_text(117, "VirtualMemory       = %1$s\n", kb(r->virt_mem < 0 ? 0 : r->virt_mem));
  long_text(118, "Disk                = %1$s\n", kb(r->exe_disk));
  long_int(16, "KeyboardIdle        = %1$d\n", r->kbd_idle);
  long_text(119, "Tmp                 = %1$s\n", kb(r->tmp));
  long_real(18, "LoadAvg             = %1$f\n", r->load_avg);
  long_text(19, "ConfiguredClasses   = %1$s\n", r->config_classes);
  long_text(23, "Pool                = %1$s\n", r->pool_list);
  long_text(93, "FabricConnectivity  = %1$s\n", r->switchConnectivity);
  long_text(24, "Adapter             = %1$s\n", r->adapter_list);
  long_text(25, "Feature             = %1$s\n", r->feature_list);
  long_int(26, "Max_Starters        = %1$d\n", r->max_tasks);
  long_int(247, "Max_Dstg_Starters   = %1$d\n", r->max_dstg_tasks);
  long_int(132, "Prestarted_Starters = %1$d\n", r->prestarted_starters);
  long_text(131, "Total Memory        = %1$s\n", mb(r->total_real_mem));
  long_text(120, "Memory              = %1$s\n", mb(r->real_mem));
  long_text(121, "FreeRealMemory      = %1$s\n", number("%lld", r->free_real_memory) + " mb");
  // A negative size counts as 0 in the two products below, so a machine whose size prints as
  // "undefined" shows zero large page memory instead of a negative amount.
  int64_t page_size = r->large_page_size < 0 ? 0 : r->large_page_size;
  long_text(128, "LargePageSize       = %1$s\n",
            r->large_page_size <= 0 ? std::string("undefined") : bytes_text(r->large_page_size));
  long_text(129, "LargePageMemory     = %1$s\n",
            bytes_text(product(page_size, r->large_page_count < 0 ? 0 : r->large_page_count)));
  long_text(130, "FreeLargePageMemory = %1$s\n",
            bytes_text(product(page_size, r->large_page_free < 0 ? 0 : r->large_page_free)));
  long_int64(122, "PagesFreed          = %1$lld\n", r->pages_freed);
  long_int64(123, "PagesScanned        = %1$lld\n", r->pages_scanned);
  long_int64(124, "PagesPagedIn        = %1$lld\n", r->pages_paged_in);
  long_int64(125, "PagesPagedOut       = %1$lld\n", r->pages_paged_out);
  long_text(99, "ConsumableResources = %1$s\n", r->consumable_res);
  long_text(28, "ConfigTimeStamp     = %1$s\n", time_of(r->config_time_stamp));
  long_int(29, "Cpus                = %1$d\n", r->cpus);
  dprintfx(D_ALWAYS, "RSetSupportType     = %s\n", text_or_empty(r->rset_sup_type));
  // The test is on the text that rset_name stored, so the spelling here and there must stay the
  // same.
  if (r->rset_sup_type && strcmp(r->rset_sup_type, "RSET_MCM_AFFINITY") == 0)
    dprintfx(D_ALWAYS, "Mcms                = %s\n", text_or_empty(r->mcms));
  long_real(30, "Speed               = %1$f\n", r->speed);
  long_text(31, "Subnet              = %1$s\n", r->subnet);
  long_real(32, "MasterMachPriority  = %1$f\n", r->master_mach_prio);
  long_int(33, "CustomMetric        = %1$d\n", r->custom_metric);
  long_int(34, "StartdAvail         = %1$d\n", r->startd_avail);
  long_text(35, "State               = %1$s\n", r->startd_state);
  long_text(36, "EnteredCurrentState = %1$s\n", time_of(r->entered_cur_state));
  long_text(37, "START               = %1$s\n", r->start_expr);
  long_text(38, "SUSPEND             = %1$s\n", r->suspend_expr);
  long_text(39, "CONTINUE            = %1$s\n", r->continue_expr);
  long_text(40, "VACATE              = %1$s\n", r->vacate_expr);
  long_text(41, "KILL                = %1$s\n", r->kill_expr);
  long_text(82, "Machine Mode        = %1$s\n", r->machine_mode);
  long_int(43, "ScheddAvail         = %1$d\n", r->schedd_avail);
  long_text(44, "ScheddState         = %1$s\n", r->schedd_state);
  long_int(45, "ScheddRunning       = %1$d\n", r->schedd_running);
  long_int(46, "Pending             = %1$d\n", r->schedd_pending);
  long_int(47, "Starting            = %1$d\n", r->schedd_starting);
  long_int(48, "Idle                = %1$d\n", r->schedd_idle);
  long_int(49, "Unexpanded          = %1$d\n", r->schedd_unexpanded);
  long_int(50, "Held                = %1$d\n", r->schedd_held);
  long_int(51, "Removed             = %1$d\n", r->schedd_removed);
  long_int(52, "RemovedPending      = %1$d\n", r->schedd_removed_pending);
  long_int(53, "Completed           = %1$d\n", r->schedd_completed);
  long_int(54, "TotalJobs           = %1$d\n", r->schedd_jobq);
  long_text(133, "Running Steps       = %1$s\n", r->step_ids);
  long_text(213, "SMT                 = %1$s\n", r->smt_state);
  long_text(253, "Region              = %1$s\n", r->region);
  long_text(55, "TimeStamp           = %1$s\n", time_of(r->time_stamp));
  // CreateMachStatusLong fills both heartbeat values only when it is given a region; an interval
  // of 0 suppresses both lines.
  if (r->adapter_heartbeat_interval != 0) {
    long_int(249, "AdapterHBInterval   = %1$d\n", r->adapter_heartbeat_interval);
    long_int(250, "AdapterHBRetries    = %1$d\n", r->adapter_heartbeat_retries);
  }
  if (r->energy_aware_enabled) {
    // The division by 1e6 matches supported_frequencies, so both lines use one unit: 2400000 shows
    // as 2.40 GHZ.
    long_real(306, "Current Frequency   = %1$.2f GHZ\n", r->current_power_frequency / 1e6);
    long_text(307, "Supported Freq. List= %1$s\n", r->supported_power_frequency);
  }
}

void DisplaySummary(MACH_STATUS_SUMMARY** mach_status_summary, ARCH_OPSYS_SUMMARY** arch_opsys_summary,
                    Vector<string>& non_admin_machines, string, CvCluster*) {
  if (arch_opsys_summary) {
    // The totals are summed in long long, where int counts cannot overflow in practice, and
    // saturate brings them back to the int that %d reads.
    long long machines = 0, jobs = 0, running = 0;
    // The bound is cur_len and not a null entry, so the array must be the one that
    // AppendToArchOpsysSummary filled, before FreeArchOpsysSummary sets the count to 0.
    for (int i = 0; i < cur_len; ++i) {
      ARCH_OPSYS_SUMMARY* e = arch_opsys_summary[i];
      if (!e) continue;
      // This entry is created with the summary even when no machine belongs to it; it stays hidden
      // until one is counted.
      if (strcmp(text_or_empty(e->arch_opsys), "Unknown Arch") == 0 && e->machine_total == 0) continue;
      dprintfx(
          D_ALWAYS | D_CATALOG, kSet, 234, "%1$-22.22s  %2$5d machines  %3$5d  jobs  %4$5d  running tasks\n",
          text_or_empty(e->arch_opsys), e->machine_total, e->schedd_jobq_total, e->startd_jobs_running_total);
      machines += e->machine_total;
      jobs += e->schedd_jobq_total;
      running += e->startd_jobs_running_total;
    }
    dprintfx(D_ALWAYS | D_CATALOG, kSet, 235,
             "Total Machines          %1$5d machines  %2$5d  jobs  %3$5d  running tasks\n",
             saturate(machines), saturate(jobs), saturate(running));
    NewLine();
  }

  RefreshActiveResd();
  // Read only after the refresh above. The pointer is used again in the search for absent
  // machines, so no other refresh may come in between.
  const char* active = text_or_empty(activeResd);
  if (strcmpx(active, ResourceManager.c_str()) != 0) {
    dprintfx(D_ALWAYS, "The Resource Manager is defined on %1$s, but is unusable\n", ResourceManager.c_str());
    dprintfx(D_ALWAYS, "Alternate Resource Manager is serving from %s\n", active);
    NewLine();
  } else {
    dprintfx(D_ALWAYS, "The Resource Manager is defined on %1$s\n\n", active);
  }

  // The lists borrow name pointers from the records, which must outlive the printing. A
  // submit-only machine is never called absent, and neither is the active manager's own machine,
  // even when no record arrived for it.
  std::vector<const char*> submit_only, absent;
  for (int i = 0; mach_status_summary && mach_status_summary[i]; ++i) {
    MACH_STATUS_SUMMARY* s = mach_status_summary[i];
    const char* name = text_or_empty(s->name);
    if (s->submit_only)
      submit_only.push_back(name);
    else if (!s->resd_present && !(*active && Machine::nameCompare(name, active) == 0))
      absent.push_back(name);
  }
  if (!submit_only.empty()) {
    if (submit_only.size() == 1)
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 78, "The following machine is marked SUBMIT_ONLY\n");
    else
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 79, "The following machines are marked SUBMIT_ONLY\n");
    for (const char* n : submit_only) PrintLine(string(n));
    NewLine();
  }
  if (absent.empty()) {
    dprintfx(D_ALWAYS | D_CATALOG, kSet, 2, "All machines on the machine_list are present.\n");
  } else {
    if (absent.size() == 1)
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 80, "The following machine is absent\n");
    else
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 81, "The following %1$d machines are marked absent\n",
               static_cast<int>(absent.size()));
    for (const char* n : absent) PrintLine(string(n));
    NewLine();
  }

  // These are the names that UpdateMachStatusSummary could not match to a configured machine, so
  // all its calls must be over by now.
  if (non_admin_machines.size() > 0) {
    NewLine();
    if (non_admin_machines.size() == 1)
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 83,
               "The following machine is present, but not on the machine_list.\n");
    else
      dprintfx(D_ALWAYS | D_CATALOG, kSet, 84,
               "The following %1$d machines are present, but not on the machine_list.\n",
               non_admin_machines.size());
    for (int i = 0; i < non_admin_machines.size(); ++i) PrintLine(non_admin_machines[i]);
  }
}

// Orders by architecture, then operating system, then name, so machines of one platform stand
// together.
bool Name_Comp(const MACH_STATUS_SHORT* a, const MACH_STATUS_SHORT* b) {
  if (a == b) return false;
  // A null pointer sorts before every record, and two nulls have already compared as equal above;
  // std::sort needs this consistency.
  if (!a || !b) return !a && b;
  int c = compare_texts(a->arch, b->arch);
  if (c == 0) c = compare_texts(a->op_sys, b->op_sys);
  if (c == 0) c = compare_texts(a->name, b->name);
  return c < 0;
}
