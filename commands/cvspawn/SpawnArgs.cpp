#include "SpawnArgs.h"

#include <getopt.h>
#include <unistd.h>

#include <cstring>

#include "util/Debug.h"

namespace {
bool starts_with(const char* s, const char* prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}
}  // namespace

int SpawnArgs::find_args(const char* in, int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && strstr(argv[i], in)) return 1;
  return 0;
}

void SpawnArgs::remove_arg(int index, int* argc, char** argv) {
  if (index < 0 || index >= *argc) return;
  for (int i = index; i + 1 < *argc; ++i) argv[i] = argv[i + 1];
  --*argc;
  argv[*argc] = nullptr;
}

bool SpawnArgs::is_kill_word(const char* word) {
  if (!word) return false;
  const char* slash = strrchr(word, '/');
  return strcmp(slash ? slash + 1 : word, "kill") == 0;
}

SpawnArgs SpawnArgs::parse(int argc, char** argv) {
  SpawnArgs a;
  const char* zero = argc > 0 && argv[0] ? argv[0] : "";
  const char* slash = strrchr(zero, '/');
  a.name = slash ? slash + 1 : zero;
  if (a.name == "cvspawn") {
    a.mode = kTask;
  } else if (a.name == "cvspawn.stdio") {
    a.mode = kTask;
    a.io_flag = 1;
  } else if (a.name == "cvspawn.sshd") {
    a.mode = kSshd;
  } else {
    a.error = kBadName;
    return a;
  }
  if (argc >= 2 && argv[1] && strcmp(argv[1], "-v") == 0) {
    a.version = true;
    return a;
  }

  // A copy of the argument vector, null-ended, that the host's removal and
  // getopt may rearrange.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  int real = argc;
  int count = argc;
  int limit;
  if (a.mode == kSshd) {
    if (argc < 2) {
      a.error = kTooFew;
      return a;
    }
    count = 2;
    limit = 1;
  } else {
    if (argc < 3) {
      a.error = kTooFew;
      return a;
    }
    limit = argc - 1 < 4 ? argc - 1 : 4;
  }

  int i = 1;
  while (i <= limit) {
    const char* arg = args[i];
    if (starts_with(arg, "-q") || starts_with(arg, "-n") || starts_with(arg, "-x")) {
      dprintfx(D_FULLDEBUG, "Skipping option \"%s\" while looking for target host.\n", arg);
      i += 1;
    } else if (starts_with(arg, "-l")) {
      dprintfx(D_FULLDEBUG, "Skipping option \"%s %s\" while looking for target host.\n", arg,
               i + 1 < real ? args[i + 1] : "");
      i += 2;
    } else {
      break;
    }
  }
  // Options up to the limit: the argument after them is the host, whatever
  // it looks like; there may be none.
  if (i >= real) {
    a.error = kTooFew;
    return a;
  }
  a.host = args[i];
  remove_arg(i, &count, args.data());
  if (a.mode == kSshd) return a;

  opterr = 0;
  optind = 0;  // glibc: start afresh, whatever an earlier parse left
  bool bad = false;
  int c;
  while ((c = getopt(count, args.data(), "+l:nqx")) != -1) {
    if (c != 'l' && c != 'n' && c != 'q' && c != 'x') bad = true;
  }
  if (bad) {
    a.error = kBadOption;
    return a;
  }
  for (int w = optind; w < count; ++w) {
    a.command += args[w];
    a.command += ' ';
    if (a.command.size() > kCommandBuffer - 1) {
      a.command.clear();
      a.error = kTooLong;
      return a;
    }
  }
  a.kill = optind < count && is_kill_word(args[optind]);
  return a;
}
