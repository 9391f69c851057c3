// The step's tracker program: run as the job's owner when the step starts
// running and when it ends.
#include <string>
#include <vector>

#include "JobControl.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "TrackerProcess.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "thread/Event.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
constexpr char kInvoke[] = "void KmDaemon::invokeTracker(ScheddStep*, Step::state_code)";
constexpr char kProcess[] = "void KmDaemon::trackerProcess(ScheddStep*, Step::state_code)";
// The pieces the program's standard error is logged in.
constexpr size_t kPiece = 132;

// Closes and deletes the pipe ends still held.
void close_all(FileDesc* (&ends)[3][2]) {
  for (auto& pair : ends)
    for (FileDesc*& end : pair) {
      delete end;
      end = nullptr;
    }
}
}  // namespace

void JobControl::invokeTracker(ScheddStep* ss, int state) {
  if (!ss || !ss->step || ss->step->_tracker.empty()) return;
  KmStep* step = ss->step;
  Job* job = step->job();
  Credential* owner = job ? job->credential() : nullptr;
  auto* run = new TrackerRun;
  run->ss = ss;
  run->user = owner ? owner->userName().c_str() : "";
  run->args = {step->_tracker.c_str(), step->id().c_str(),
               step->_tracker_args.empty() ? "ARG NOT SET" : step->_tracker_args.c_str(),
               Step::stateName(static_cast<Step::state_code>(state)), std::to_string(step->completionCode())};
  ss->get_stepRef(kInvoke);
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, &JobControl::trackerThread, run, 0, "KmDaemon::trackerThread");
  if (rc >= 0) return;
  // The thread layer is shut down (the daemon ends): nothing more to say.
  if (rc != Thread::SHUT_DOWN)
    dprintfx(D_ALWAYS, "Cannot start new thread to run tracker for %s. rc = %d.\n", step->id().c_str(), rc);
  ss->rel_stepRef(kInvoke);
  delete run;
}

void JobControl::trackerThread(void* arg) {
  auto* run = static_cast<TrackerRun*>(arg);
  trackerProcess(*run);
  run->ss->rel_stepRef(kInvoke);
  delete run;
}

void JobControl::trackerProcess(const TrackerRun& run) {
  const std::string& program = run.args[0];
  TrackerProcess process(string(run.user.c_str()));
  Event exited;
  std::vector<char*> argv;
  for (const std::string& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // [0] the program's standard input, [1] its output, [2] its error; [i][0]
  // is the read end.
  FileDesc* ends[3][2] = {};
  for (auto& pair : ends)
    if (FileDesc::pipe(pair) != 0) {
      dprintfx(D_ALWAYS, "%s: Unable to spawn tracker process(%s).\n", kProcess, program.c_str());
      close_all(ends);
      return;
    }
  FileDesc* child[3] = {ends[0][0], ends[1][1], ends[2][1]};
  int pid = process.spawnv(&exited, 3, child, program.c_str(), argv.data());
  // The child has its copies. Its standard input and output are closed at
  // once; of the error pipe only the read end stays, so that its end of
  // file comes with the program's.
  FileDesc* error = ends[2][0];
  ends[2][0] = nullptr;
  close_all(ends);
  if (pid <= 0) {
    dprintfx(D_ALWAYS, "%s: Unable to spawn tracker process(%s).\n", kProcess, program.c_str());
    delete error;
    return;
  }
  dprintfx(D_TRANSACTION, "invokeTracker: invoked program %s for %s with state %s and completion code %s.\n",
           program.c_str(), run.args[1].c_str(), run.args[3].c_str(), run.args[4].c_str());
  char piece[kPiece + 1];
  bool first = true;
  for (;;) {
    ssize_t n = error->read(piece, kPiece);
    if (n <= 0) break;
    piece[n] = '\0';
    if (first) dprintfx(D_ALWAYS, "Output from monitor program:\n");
    first = false;
    dprintfx(D_ALWAYS | D_ERROR, "\t%s", piece);
  }
  delete error;
  exited.wait();
}
