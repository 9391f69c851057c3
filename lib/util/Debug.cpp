#include "util/Debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/Printer.h"
#include "util/Ref.h"

namespace {
// The program's name and its lock are never destroyed: a detached thread
// may still print while the process's statics go at exit.
std::mutex& command_lock() {
  static auto* m = new std::mutex;
  return *m;
}
string& command_name() {
  static auto* s = new string("corva");
  return *s;
}

struct FlagName {
  const char* name;
  DebugFlags bits;
};

const FlagName kFlagNames[] = {
    {"D_ALWAYS", D_ALWAYS},       {"D_ERROR", D_ERROR},
    {"D_NETWORK", D_NETWORK},     {"D_THREAD", D_THREAD},
    {"D_LOCKING", D_LOCKING},     {"D_XDR", D_XDR},
    {"D_STREAM", D_STREAM},       {"D_SPOOL", D_SPOOL},
    {"D_ROUTE", D_ROUTE},         {"D_PROCESS", D_PROCESS},
    {"D_CONFIG", D_CONFIG},       {"D_MACHINE", D_MACHINE},
    {"D_FULLDEBUG", D_FULLDEBUG}, {"D_TRANSACTION", D_TRANSACTION},
    {"D_HIERARCHICAL", D_HIERARCHICAL}, {"D_DUMP", D_DUMP},
    {"D_RESERVATION", D_RESERVATION}, {"D_REFCOUNT", D_REFCOUNT},
    {"D_FAIRSHARE", D_FAIRSHARE}, {"D_COMMAND_TRACE", D_COMMAND_TRACE}, {"D_PARALLEL", D_PARALLEL},
    {"D_LOCKLOG", D_LOCKLOG},     {"D_ALL", ~D_CATALOG},
};

// A copy, so the text survives the catalogue being closed or reopened.
string lookup_text(Printer* p, DebugFlags flags, int set, int number, const char* fmt) {
  if (!(flags & D_CATALOG) || !p) return string(fmt);
  return p->catalog_text(set, number, fmt);
}
}  // namespace

// Every use of the default printer holds a reference on it: a daemon that
// installs a new one (reconfiguration, log re-initialisation) deletes the
// old one as soon as nobody holds it.
void vdprintfx(DebugFlags flags, int set, int number, const char* fmt, va_list ap) {
  // A message of a category that is off goes nowhere, with a default
  // printer or without one.
  if (!Printer::defaultFlagIsSet(flags)) return;
  if (auto p = Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr)) {
    if (p->flag_is_set(flags)) {
      string text = lookup_text(p.get(), flags, set, number, fmt);
      p->write(flags, string::vformat(text.c_str(), ap));
    }
    return;
  }
  if (flags & (D_ALWAYS | D_ERROR)) {
    string out = string::vformat(fmt, ap);
    fputs(out.c_str(), stderr);
  }
}

void dprintfx(DebugFlags flags, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vdprintfx(flags & ~D_CATALOG, 0, 0, fmt, ap);
  va_end(ap);
}

void dprintfx(DebugFlags flags, int set, int number, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vdprintfx(flags | D_CATALOG, set, number, fmt, ap);
  va_end(ap);
}

string dprintfToBuf(DebugFlags flags, int set, int number, const char* fmt, ...) {
  string out;
  {
    auto p = Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr);
    string text = lookup_text(p.get(), flags, set, number, fmt);
    va_list ap;
    va_start(ap, fmt);
    out = string::vformat(text.c_str(), ap);
    va_end(ap);
  }
  return out;
}

string catalog_text(int set, int number, const char* default_text) {
  auto p = Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr);
  if (!p) return string(default_text);
  return p->catalog_text(set, number, default_text);
}

int dprintf_flag_is_set(DebugFlags flags) {
  return Printer::defaultFlagIsSet(flags) ? 1 : 0;
}

const char* dprintf_command() {
  std::lock_guard<std::mutex> g(command_lock());
  // The name is set once at start-up and then only read; callers keep the
  // pointer only for the duration of one message.
  return command_name().c_str();
}

void set_dprintf_command(const char* name) {
  std::lock_guard<std::mutex> g(command_lock());
  const char* base = name ? strrchr(name, '/') : nullptr;
  command_name() = base ? base + 1 : name;
}

DebugFlags parse_debug_flags(const char* text) {
  DebugFlags out = 0;
  if (!text) return out;
  string s(text);
  const char* p = s.c_str();
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* b = p;
    while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
    string word(b, static_cast<int>(p - b));
    if (word.empty()) continue;
    char* end = nullptr;
    unsigned long long v = strtoull(word.c_str(), &end, 0);
    if (end && *end == '\0') {
      out |= v;
      continue;
    }
    for (const auto& f : kFlagNames)
      if (strcasecmp(f.name, word.c_str()) == 0) out |= f.bits;
  }
  return out;
}
