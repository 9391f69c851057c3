#include "MpichStart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ChildGroup.h"
#include "ShellQuote.h"

std::vector<std::string> spawnerArgs(const std::string& spawner, const std::string& host, int task_id,
                                     const std::vector<std::string>& command) {
  std::vector<std::string> args = {spawner, host, "CVLAUNCH_TASK_ID=" + std::to_string(task_id)};
  for (const std::string& w : command) args.push_back(shellQuote(w));
  return args;
}

int runMpichStart(const MpichRun& run) {
  std::string spawner = run.stdio ? run.spawner + ".stdio" : run.spawner;
  std::string program = findProgram(spawner, getenv("PATH"));
  std::vector<std::string> env = environmentWithout("CVLAUNCH_TASK_ID");
  ChildGroup spawners;
  bool failed = false;
  for (size_t id = 0; id < run.hosts.size(); ++id) {
    if (spawners.start(program, spawnerArgs(spawner, run.hosts[id], static_cast<int>(id), run.command), env) ==
        0) {
      fprintf(run.err, "cvlaunch: %s: cannot start %s: %s\n", run.hosts[id].c_str(), spawner.c_str(),
              strerror(errno));
      fflush(run.err);
      failed = true;
    }
  }
  std::vector<ChildGroup::Ended> ended = spawners.run(
      [&run](size_t, const std::string& text, bool ends_line) {
        fwrite(text.data(), 1, text.size(), run.out);
        if (ends_line) fputc('\n', run.out);
        fflush(run.out);
      },
      run.stopping);
  int worst = failed ? 1 : 0;
  bool stopped = false;
  for (const ChildGroup::Ended& e : ended) {
    if (e.after_stop) {
      stopped = true;
      continue;
    }
    if (e.status > worst) worst = e.status;
  }
  if (stopped && worst == 0) return 0;
  return worst > 255 ? 255 : worst;
}
