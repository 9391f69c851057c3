#include "api/common/CvGetOpt.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_marker_char(char c) {
  return c == ':' || c == '^' || c == '!' || c == '%';
}

// Walks the option list: calls f(letter, marker) for each entry and answers
// false when the list is malformed.
template <class F>
bool walk(const char* list, F f) {
  if (!list) return false;
  for (const char* p = list; *p;) {
    char letter = *p++;
    if (is_marker_char(letter)) return false;
    char marker = ' ';
    if (*p == ':' || *p == '^') {
      marker = *p++;
    } else if (*p == '!') {
      if (p[1] != '%') return false;
      marker = '%';
      p += 2;
    }
    if (!f(letter, marker)) return false;
  }
  return true;
}

}  // namespace

CvGetOpt::CvGetOpt(int argc, char** argv, const char* optlist)
    : input_argc(argc),
      input_argv(argv),
      valid_optlist(optlist),
      current_opt(' '),
      arglist(0, 5),
      concat_arg(0),
      arg_index(1),
      chr_index(1) {}

char CvGetOpt::check_option(char c) const {
  char found = 0;
  walk(valid_optlist, [&](char letter, char marker) {
    if (letter == c) {
      found = marker;
      return false;
    }
    return true;
  });
  return found;
}

int CvGetOpt::check_valid_optlist() {
  bool seen[256] = {};
  return walk(valid_optlist,
              [&](char letter, char) {
                unsigned char u = static_cast<unsigned char>(letter);
                if (letter == '@' || letter == '-' || letter == ' ' || seen[u]) return false;
                seen[u] = true;
                return true;
              })
             ? 1
             : 0;
}

void CvGetOpt::collect(char marker) {
  while (arg_index < input_argc && input_argv[arg_index]) {
    const char* w = input_argv[arg_index];
    if (marker == '%' ? w[0] != '%' : (marker != '*' && w[0] == '-')) break;
    arglist.insert(string(w));
    ++arg_index;
    if (marker == ':') break;
  }
}

int CvGetOpt::next(char* opt) {
  arglist.clear();
  concat_arg = 0;
  if (!input_argv || arg_index >= input_argc || !input_argv[arg_index]) return -1;
  const char* word = input_argv[arg_index];

  if (chr_index == 1 && !options_ended_ && strcmp(word, "--") == 0) {
    options_ended_ = true;
    ++arg_index;
    if (arg_index >= input_argc || !input_argv[arg_index]) return -1;
  }
  if (options_ended_) {
    // Everything after "--" is words, whatever it begins with.
    collect('*');
    current_opt = '@';
    if (opt) *opt = '@';
    return '@';
  }
  if (chr_index == 1 && (word[0] != '-' || word[1] == '\0')) {
    // Words where an option is expected: the first is taken whatever it is
    // (a lone "-"), then the words up to the next option.
    arglist.insert(string(word));
    ++arg_index;
    collect('^');
    current_opt = '@';
    if (opt) *opt = '@';
    return '@';
  }

  char c = word[chr_index++];
  current_opt = c;
  if (opt) *opt = c;
  char marker = check_option(c);
  if (marker == 0 || marker == ' ') {
    if (word[chr_index] == '\0') {
      ++arg_index;
      chr_index = 1;
    }
    return static_cast<unsigned char>(c);
  }
  // An option with an argument: the rest of its word is the first word.
  const char* rest = word + chr_index;
  ++arg_index;
  chr_index = 1;
  if (*rest) {
    concat_arg = 1;
    arglist.insert(string(rest));
    if (marker == ':') return static_cast<unsigned char>(c);
  }
  collect(marker);
  return static_cast<unsigned char>(c);
}

char** CvGetOpt::list() {
  int n = arglist.size();
  if (n == 0) return nullptr;
  auto** words = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!words) return nullptr;
  for (int i = 0; i < n; ++i) {
    words[i] = strdup(arglist[i].c_str());
    if (!words[i]) {
      freelist(&words);
      return nullptr;
    }
  }
  return words;
}

void CvGetOpt::freelist(char*** list) {
  if (!list || !*list) return;
  for (char** p = *list; *p; ++p) free(*p);
  free(*list);
  *list = nullptr;
}

const char* CvGetOpt::value() {
  return arglist.size() > 0 ? arglist[0].c_str() : nullptr;
}
