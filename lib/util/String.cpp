/*
 * Keeps a text in a buffer inside the object or, above 23 characters, in a malloc block, and the
 * length alone tells which: rep is freed only when len exceeds kInline. Copies and plain
 * assignments go through assign and concatenation through append; both copy the source before
 * release drops the old block. strcut, margin and strip build a second string and assign it back,
 * while the case changes write in place.
 */
#include "util/String.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <new>

namespace {
// fixed_rep holds 24 bytes, 23 characters and the terminator: a text of 23 stays inline, one of 24
// goes to the heap.
constexpr int kInline = 23;
}

string::string() : rep(fixed_rep), len(0) { fixed_rep[0] = '\0'; }

string::string(const char* s) : rep(fixed_rep), len(0) {
  fixed_rep[0] = '\0';
  if (s) assign(s, static_cast<int>(strlen(s)));
}

string::string(const char* s, int n) : rep(fixed_rep), len(0) {
  fixed_rep[0] = '\0';
  if (s && n > 0) {
    // n is only an upper bound: an earlier terminator ends the text, so ("abc", 10) gives length
    // 3, and s needs no terminator within its first n characters.
    int real = static_cast<int>(strnlen(s, static_cast<size_t>(n)));
    assign(s, real);
  }
}

string::string(const string& other) : rep(fixed_rep), len(0) {
  fixed_rep[0] = '\0';
  assign(other.rep, other.len);
}

string::string(string&& other) noexcept : rep(fixed_rep), len(0) {
  fixed_rep[0] = '\0';
  // A heap block changes hands without a copy; other returns to its empty inline buffer, so its
  // destructor will not free the block.
  if (other.len > kInline) {
    rep = other.rep;
    len = other.len;
    other.rep = other.fixed_rep;
    other.len = 0;
    other.fixed_rep[0] = '\0';
  } else {
    // Inline text lives inside other, so a pointer to it would dangle later; the bytes are copied
    // and other keeps its text.
    memcpy(fixed_rep, other.rep, static_cast<size_t>(other.len) + 1);
    len = other.len;
  }
}

string::string(int value) : rep(fixed_rep), len(0) {
  len = snprintf(fixed_rep, sizeof fixed_rep, "%d", value);
}

string::string(long long value) : rep(fixed_rep), len(0) {
  // The longest value, -9223372036854775808, takes 20 characters, so the text fits inline.
  len = snprintf(fixed_rep, sizeof fixed_rep, "%lld", value);
}

string::~string() { release(); }

void string::release() {
  // len must still describe the old text here, since it decides whether rep is freed; callers set
  // the new rep and len afterwards.
  if (rep && len > kInline) free(rep);
  rep = fixed_rep;
  len = 0;
  fixed_rep[0] = '\0';
}

void string::assign(const char* s, int n) {
  if (n <= kInline) {
    // s may point into our own heap text; copy before releasing it.
    char tmp[kInline + 1];
    memcpy(tmp, s, static_cast<size_t>(n));
    release();
    memcpy(fixed_rep, tmp, static_cast<size_t>(n));
    fixed_rep[n] = '\0';
    len = n;
    return;
  }
  // The old text is released only after the new block is filled, so a failed malloc throws with
  // the string unchanged.
  char* heap = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!heap) throw std::bad_alloc();
  memcpy(heap, s, static_cast<size_t>(n));
  heap[n] = '\0';
  release();
  rep = heap;
  len = n;
}

void string::append(const char* s, int n) {
  if (n <= 0) return;
  int total = len + n;
  // A total of at most 23 means the present text is inline too, so rep is fixed_rep and the text
  // can grow in place.
  if (total <= kInline) {
    memmove(fixed_rep + len, s, static_cast<size_t>(n));
    fixed_rep[total] = '\0';
    len = total;
    return;
  }
  // The block has no spare room, so an append that ends above 23 characters copies the whole text:
  // 20 + 10 characters make a 31-byte block.
  char* heap = static_cast<char*>(malloc(static_cast<size_t>(total) + 1));
  if (!heap) throw std::bad_alloc();
  memcpy(heap, rep, static_cast<size_t>(len));
  memcpy(heap + len, s, static_cast<size_t>(n));
  heap[total] = '\0';
  release();
  rep = heap;
  len = total;
}

string& string::operator=(const string& other) {
  if (this != &other) assign(other.rep, other.len);
  return *this;
}

string& string::operator=(string&& other) noexcept {
  // Without this test release would discard the very text about to be taken.
  if (this == &other) return *this;
  release();
  if (other.len > kInline) {
    rep = other.rep;
    len = other.len;
    other.rep = other.fixed_rep;
    other.len = 0;
    other.fixed_rep[0] = '\0';
  } else {
    memcpy(fixed_rep, other.rep, static_cast<size_t>(other.len) + 1);
    len = other.len;
  }
  return *this;
}

string& string::operator=(const char* s) {
  if (!s) {
    release();
  } else {
    assign(s, static_cast<int>(strlen(s)));
  }
  return *this;
}

string& string::operator+=(const string& other) {
  if (this == &other) {
    string copy(other);
    append(copy.rep, copy.len);
  } else {
    append(other.rep, other.len);
  }
  return *this;
}

string& string::operator+=(const char* s) {
  if (s) {
    string copy(s);  // s may alias our own text
    append(copy.rep, copy.len);
  }
  return *this;
}

string& string::operator+=(char c) {
  append(&c, 1);
  return *this;
}

string& string::operator+=(int value) {
  char buf[16];
  int n = snprintf(buf, sizeof buf, "%d", value);
  append(buf, n);
  return *this;
}

bool string::operator==(const string& other) const { return strcmpx(rep, other.rep) == 0; }
bool string::operator==(const char* s) const { return strcmpx(rep, s) == 0; }
bool string::operator!=(const char* s) const { return strcmpx(rep, s) != 0; }
bool string::operator<(const string& other) const { return strcmpx(rep, other.rep) < 0; }

string& string::strcut(char c, int n) {
  if (n <= 0) return *this;
  int seen = 0;
  for (int i = 0; i < len; ++i) {
    // The count rises only on a match: for "a.b.c", '.' and n = 2 the loop stops at i = 3 and
    // keeps "a.b".
    if (rep[i] == c && ++seen == n) {
      string head(rep, i);
      *this = head;
      break;
    }
  }
  return *this;
}

string& string::margin(int width) {
  if (width <= 0 || len == 0) return *this;
  string pad;
  for (int i = 0; i < width; ++i) pad += ' ';
  string out(pad);
  for (int i = 0; i < len; ++i) {
    out += rep[i];
    // A newline that ends the text starts no further line, so it gets no blanks after it.
    if (rep[i] == '\n' && i + 1 < len) out += pad;
  }
  *this = out;
  return *this;
}

string& string::strip() {
  // The kept text is [b, e); for a text of white space alone b meets e and the result is empty.
  int b = 0, e = len;
  while (b < e && isspace(static_cast<unsigned char>(rep[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(rep[e - 1]))) --e;
  string mid(rep + b, e - b);
  *this = mid;
  return *this;
}

string& string::to_lower() {
  for (int i = 0; i < len; ++i) rep[i] = static_cast<char>(tolower(static_cast<unsigned char>(rep[i])));
  return *this;
}

string& string::to_upper() {
  for (int i = 0; i < len; ++i) rep[i] = static_cast<char>(toupper(static_cast<unsigned char>(rep[i])));
  return *this;
}

int string::find(char c, int from) const {
  for (int i = from < 0 ? 0 : from; i < len; ++i)
    if (rep[i] == c) return i;
  return -1;
}

string string::substr(int pos, int n) const {
  if (pos < 0) pos = 0;
  if (pos >= len) return string();
  int avail = len - pos;
  // A negative n takes the rest and a large one is cut: substr(4, 5) of "abcdef" gives "ef".
  if (n < 0 || n > avail) n = avail;
  return string(rep + pos, n);
}

string string::vformat(const char* fmt, va_list ap) {
  char small[256];
  va_list copy;
  va_copy(copy, ap);
  // vsnprintf uses up the list it is given, so this measuring pass takes a copy and leaves ap for
  // the second pass.
  int n = vsnprintf(small, sizeof small, fmt ? fmt : "", copy);
  va_end(copy);
  if (n < 0) return string();
  // n excludes the terminator: 255 characters fit in small, 256 need the heap.
  if (n < static_cast<int>(sizeof small)) return string(small, n);
  char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!big) throw std::bad_alloc();
  vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap);
  string out(big, n);
  free(big);
  return out;
}

string string::format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  string out = vformat(fmt, ap);
  va_end(ap);
  return out;
}

string operator+(const string& a, const string& b) {
  string out(a);
  out += b;
  return out;
}

string operator+(const string& a, const char* b) {
  string out(a);
  out += b;
  return out;
}

string operator+(const char* a, const string& b) {
  string out(a);
  out += b;
  return out;
}

int strcmpx(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : ""); }
int strncmpx(const char* a, const char* b, size_t n) { return strncmp(a ? a : "", b ? b : "", n); }
int strcasecmpx(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : ""); }
int strlenx(const char* s) { return s ? static_cast<int>(strlen(s)) : 0; }
char* strdupx(const char* s) { return s ? strdup(s) : nullptr; }
int atoix(const char* s) { return s ? atoi(s) : 0; }
