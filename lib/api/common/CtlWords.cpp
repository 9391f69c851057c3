#include "api/common/CtlWords.h"

#include <cstring>

namespace {
bool plain(char c, const char* extra) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c && strchr(extra, c));
}
}  // namespace

std::string shell_word(const std::string& w) {
  bool bare = !w.empty();
  for (char c : w) bare = bare && plain(c, "_./=@%+:,-");
  if (bare) return w;
  std::string out = "'";
  for (char c : w) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string lang_value(const char* v) {
  if (!v || !*v) return "C";
  for (const char* p = v; *p; ++p)
    if (!plain(*p, "_.@-")) return "C";
  return v;
}

std::vector<std::string> remote_command(const std::string& rsh, const std::string& host,
                                        const std::vector<std::string>& words, bool with_n) {
  std::vector<std::string> argv{rsh, host};
  if (with_n) argv.push_back("-n");
  for (const std::string& w : words) argv.push_back(shell_word(w));
  return argv;
}
