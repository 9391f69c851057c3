#include "RividoCorvaProcess.h"

#include <unistd.h>

RividoCorvaProcess::~RividoCorvaProcess() = default;

std::string RividoCorvaProcess::quoted(const char* arg) {
  // Inside single quotes the shell takes every character as it is but the
  // quote itself, which is closed, escaped and opened again.
  std::string out = "'";
  for (const char* c = arg; *c; ++c) {
    if (*c == '\'')
      out += "'\\''";
    else
      out += *c;
  }
  out += "'";
  return out;
}

std::string RividoCorvaProcess::commandText(const char* path, char* const* argv) {
  std::string text = path ? path : "";
  if (argv && argv[0])
    for (char* const* a = argv + 1; *a; ++a) text += " " + quoted(*a);
  return text;
}

int RividoCorvaProcess::execIt() {
  std::string text = commandText(path(), args());
  execl("/bin/sh", "sh", "-c", text.c_str(), static_cast<char*>(nullptr));
  return -1;
}
