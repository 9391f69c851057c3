/*
 * Fits text to table columns through one signed width, whose size sets the padding and whose sign
 * decides about cutting. A listing grows its columns with resize_disp_rec before it prints rows,
 * since a later change would not realign rows already built. append_with_width does the fitting,
 * and print_with_width wraps it to replace a buffer.
 */
#include "api/common/DisplayRecord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace {

int sign_of(int width) {
  return width < 0 ? -1 : 1;
}

// The widest a column may grow: a field longer than this is cut to it when
// sizing, so the arithmetic on widths never overflows.
constexpr int kMaxWidth = 1 << 20;

}  // namespace

void set_disp_rec(DISPLAY_RECORD* rec, const char* title, int title_set_number, int title_msg_number,
                  int width) {
  rec->title = title;
  rec->title_set_number = title_set_number;
  rec->title_msg_number = title_msg_number;
  rec->width = width;
}

void resize_disp_rec(DISPLAY_RECORD* rec, int new_width) {
  int cur = abs(rec->width);
  // The bound is tested before the negation because the smallest int has no positive counterpart.
  int want = new_width < 0 ? (new_width < -kMaxWidth ? kMaxWidth : -new_width) : new_width;
  if (want > kMaxWidth) want = kMaxWidth;
  // Columns only grow: width -8 and a wish for 12 give -12, while 12 and 8 stay 12.
  rec->width = sign_of(rec->width) * (cur > want ? cur : want);
}

void resize_disp_rec(DISPLAY_RECORD* rec, const char* field_str) {
  size_t n = field_str ? strlen(field_str) : 0;
  resize_disp_rec(rec, n > static_cast<size_t>(kMaxWidth) ? kMaxWidth : static_cast<int>(n));
}

void append_with_width(std::string& out, const DISPLAY_RECORD* rec, const char* field_str, int adjType) {
  const char* text = field_str ? field_str : "";
  size_t len = strlen(text);
  // Widths count bytes, as a printf precision and field width do.
  long long width = rec->width;
  size_t room = width < 0 ? static_cast<size_t>(-width) : static_cast<size_t>(width);
  // Width 5 cuts "abcdefg" to "abcde"; width -5 keeps all seven bytes.
  if (width > 0 && len > room) len = room;
  // Compared first because the subtraction is unsigned and would wrap for text longer than the
  // column.
  size_t pad = room > len ? room - len : 0;
  if (adjType != LEFT_ADJUSTED) out.append(pad, ' ');
  out.append(text, len);
  if (adjType == LEFT_ADJUSTED) out.append(pad, ' ');
}

void print_with_width(string& buf, DISPLAY_RECORD* rec, const char* field_str, int adjType) {
  std::string field;
  append_with_width(field, rec, field_str, adjType);
  buf = string(field.data(), static_cast<int>(field.size()));
}

void print_separator(string& buf, DISPLAY_RECORD* rec, const char* ch_sep) {
  int n = abs(rec->width);
  if (n == 0) n = 1;
  buf = "";
  if (!ch_sep) return;
  for (int i = 0; i < n; ++i) buf += ch_sep;
}
