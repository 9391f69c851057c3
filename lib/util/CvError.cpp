/*
 * Formats each message at construction and chains errors through previous_, which text() and the
 * destructor both follow recursively.
 */
#include "util/CvError.h"

#include <cstdarg>

CvError::CvError(int flags, Severity severity, CvError* previous, const char* fmt, ...)
    : flags_(flags), severity_(severity), previous_(previous) {
  va_list ap;
  va_start(ap, fmt);
  message_ = string::vformat(fmt, ap);
  va_end(ap);
}

CvError::CvError(int flags, Severity severity, CvError* previous, int set, int number,
                 const char* fmt, ...)
    : flags_(flags), severity_(severity), previous_(previous) {
  va_list ap;
  // The catalogue text reads the same ap, so its conversions must match the arguments given for
  // fmt.
  va_start(ap, fmt);
  // Render through the catalogue with the default text as fallback.
  message_ = string::vformat(catalog_text(set, number, fmt).c_str(), ap);
  va_end(ap);
}

CvError::~CvError() { delete previous_; }

string CvError::text() const {
  string out;
  // Messages are joined without a separator, so any line break must come from them.
  if (previous_) out = previous_->text();
  out += message_;
  return out;
}

void CvError::explain(const CvError* err, DebugFlags flags) {
  if (!err) return;
  string t = err->text();
  dprintfx(flags, "%s", t.c_str());
}
