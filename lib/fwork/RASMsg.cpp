/*
 * Builds an event from printf-style and plain setters and renders it as one log line. The creation
 * time is taken in the constructor, so it is not the time of rendering. Text is stored as given;
 * trimming and escaping happen only in toString(), through append_field, so the getters still
 * return the unescaped text.
 */
#include "fwork/RASMsg.h"

#include <cstdlib>
#include <cstring>

namespace {

// Only line ends at the tail are dropped; those inside are escaped. For example, "a|b", a newline,
// "c" and a final newline give a\|b\nc on one line.
void append_field(string& out, const string& field) {
  int n = field.length();
  const char* s = field.c_str();
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) n--;
  for (int i = 0; i < n; i++) {
    char c = s[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '|':
        out += "\\|";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast keeps bytes from 0x80 up, such as UTF-8 text, from comparing as negative and
        // turning into blanks where char is signed.
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    }
  }
}

}  // namespace

RASMsg::RASMsg(RASMessageType_t type) : _type(type), _time(time(nullptr)) {}

RASMsg::~RASMsg() {
  free(_reporter);
}

string RASMsg::formatString(const char* fmt, va_list ap) {
  return string::vformat(fmt ? fmt : "", ap);
}

// A macro because va_start must run in the variadic function itself; it needs a last parameter
// named fmt and declares ap in the enclosing scope.
#define RASMSG_FORMAT_INTO(target) \
  va_list ap;                      \
  va_start(ap, fmt);               \
  target = formatString(fmt, ap);  \
  va_end(ap)

void RASMsg::setSubject(const char* fmt, ...) {
  RASMSG_FORMAT_INTO(_subject);
}
void RASMsg::setMsg(const char* fmt, ...) {
  RASMSG_FORMAT_INTO(_msg);
}
void RASMsg::setDetail(const char* fmt, ...) {
  RASMSG_FORMAT_INTO(_detail);
}

void RASMsg::appendDetail(const char* fmt, ...) {
  // Formatted apart first, since the macro assigns to its target and would replace the detail.
  string more;
  RASMSG_FORMAT_INTO(more);
  _detail += more;
}

void RASMsg::setReporter(const char* fmt, ...) {
  free(_reporter);
  _reporter = nullptr;
  string text;
  RASMSG_FORMAT_INTO(text);
  _reporter = strdupx(text.c_str());
}

#undef RASMSG_FORMAT_INTO

void RASMsg::setFuncInfo(const char* function, int line) {
  if (function) _function = function;
  _line = line;
}

const char* RASMsg::typeName(RASMessageType_t type) {
  switch (type) {
    case RAS_ERROR:
      return "ERROR";
    case RAS_WARN:
      return "WARN";
    case RAS_INFO:
      return "INFO";
    case RAS_TRACE:
      return "TRACE";
  }
  return "UNKNOWN";
}

string RASMsg::toString() const {
  // Stays empty if the time cannot be converted; the separators still follow, so later fields keep
  // their positions.
  char when[40] = "";
  struct tm tm;
  if (localtime_r(&_time, &tm)) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &tm);
  string out(when);
  out += '|';
  out += typeName(_type);
  out += '|';
  append_field(out, _event_id);
  out += '|';
  append_field(out, _subject);
  out += '|';
  append_field(out, string(getReporter()));
  out += '|';
  append_field(out, _node);
  out += '|';
  append_field(out, _job_step_id);
  out += '|';
  // A line without a function still yields a field, one that starts with ':'.
  if (!_function.empty() || _line != 0) {
    append_field(out, _function);
    out += ':';
    out += _line;
  }
  out += '|';
  append_field(out, _msg);
  out += '|';
  append_field(out, _detail);
  out += '\n';
  return out;
}
