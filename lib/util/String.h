// string is the framework's own text class, kept apart from std::string.
// Texts of up to 23 characters live in the inline buffer; longer ones on the
// heap. The text is always zero-terminated; c_str() never returns null.
// Not thread-safe: a string shared between threads is guarded by its owner.
#pragma once

#include <cstdarg>
#include <cstddef>

class string {
 public:
  string();
  string(const char* s);  // null is taken as the empty text
  string(const char* s, int n);
  string(const string& other);
  string(string&& other) noexcept;
  explicit string(int value);
  explicit string(long long value);
  virtual ~string();

  string& operator=(const string& other);
  string& operator=(string&& other) noexcept;
  string& operator=(const char* s);

  string& operator+=(const string& other);
  string& operator+=(const char* s);
  string& operator+=(char c);
  string& operator+=(int value);

  const char* c_str() const { return rep; }
  const char* data() const { return rep; }
  int length() const { return len; }
  bool empty() const { return len == 0; }
  char operator[](int i) const { return (i >= 0 && i < len) ? rep[i] : '\0'; }

  bool operator==(const string& other) const;
  bool operator==(const char* s) const;
  bool operator!=(const string& other) const { return !(*this == other); }
  bool operator!=(const char* s) const;
  bool operator<(const string& other) const;

  // Keeps the text before the n-th occurrence of c (the whole text when c
  // occurs fewer than n times) and returns *this.
  string& strcut(char c, int n);
  // Puts `width` blanks before every line of the text.
  string& margin(int width);
  // Removes leading and trailing white space.
  string& strip();
  // Lower / upper case in place.
  string& to_lower();
  string& to_upper();

  int find(char c, int from = 0) const;  // -1 when absent
  string substr(int pos, int n = -1) const;

  // printf-style construction.
  static string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  static string vformat(const char* fmt, va_list ap);

 private:
  void assign(const char* s, int n);
  void append(const char* s, int n);
  void release();

  char fixed_rep[24];
  char* rep;
  int len;
};

string operator+(const string& a, const string& b);
string operator+(const string& a, const char* b);
string operator+(const char* a, const string& b);

// Null-safe C-string helpers; a null text compares as the empty text.
int strcmpx(const char* a, const char* b);
int strncmpx(const char* a, const char* b, size_t n);
int strcasecmpx(const char* a, const char* b);
int strlenx(const char* s);
char* strdupx(const char* s);  // caller frees with free(); null in, null out
int atoix(const char* s);      // 0 for null or non-numeric text
