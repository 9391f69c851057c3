// cvrsh: a remote shell for the tests, given to cvrctl as CV_RSH_COMMAND.
//
//   cvrsh <host> [-n] <word>...
//
// Appends its arguments (after its own name, joined by blanks) as one line
// to the file that CVRSH_LOG names, when it is set. A host named in
// CVRSH_FAIL_HOSTS (names separated by blanks or commas) fails: "cvrsh:
// <host>: refused" and exit 255. Otherwise the words, joined by blanks, are
// one command line for /bin/sh -c, run
//   - in the host of the rig that CORVA_RIG names, when that rig has the
//     host (through the rig script's exec: the host's namespaces and
//     configuration; CVRSH_RIG_SCRIPT overrides the script's path);
//   - here, when the host is this machine's own name;
// else "cvrsh: <host>: unknown host" and exit 255. -n gives the command
// /dev/null as its standard input. The exit status is the command's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool listed(const char* list, const std::string& host) {
  if (!list) return false;
  std::string all(list);
  for (char& c : all)
    if (c == ',') c = ' ';
  std::istringstream in(all);
  std::string w;
  while (in >> w)
    if (w == host) return true;
  return false;
}

bool rig_has(const std::string& rig, const std::string& host) {
  std::ifstream in(rig + "/hosts.list");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string name;
    if (w >> name && name == host) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cvrsh <host> [-n] <word>...\n");
    return 255;
  }
  if (const char* log = getenv("CVRSH_LOG")) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    line += "\n";
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line.data(), line.size());
      (void)ignored;
      close(fd);
    }
  }
  std::string host = argv[1];
  int first = 2;
  bool no_input = false;
  if (std::string(argv[first]) == "-n") {
    no_input = true;
    ++first;
  }
  std::string command;
  for (int i = first; i < argc; ++i) command += (i > first ? " " : "") + std::string(argv[i]);
  if (listed(getenv("CVRSH_FAIL_HOSTS"), host)) {
    fprintf(stderr, "cvrsh: %s: refused\n", host.c_str());
    return 255;
  }
  if (no_input) {
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
      dup2(null, 0);
      close(null);
    }
  }
  fflush(nullptr);
  const char* rig = getenv("CORVA_RIG");
  if (rig && *rig && rig_has(rig, host)) {
    const char* script = getenv("CVRSH_RIG_SCRIPT");
    if (!script || !*script) script = CVR_RIG_SCRIPT;
    execl(script, script, "exec", "-r", rig, host.c_str(), "/bin/sh", "-c", command.c_str(),
          static_cast<char*>(nullptr));
    perror(script);
    return 255;
  }
  char self[256] = {};
  if (gethostname(self, sizeof self - 1) == 0 && host == self) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    perror("/bin/sh");
    return 255;
  }
  fprintf(stderr, "cvrsh: %s: unknown host\n", host.c_str());
  return 255;
}
