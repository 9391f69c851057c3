// Fuzz target: a submission (JobArrivedCmd), as the scheduling daemon reads
// it from a connection whose preamble named an ordinary user. Any byte
// sequence must be refused or taken without crashing, leaking or leaving
// anything of the job in the daemon's trees.
//
// Each input is what a submitter writes after the preamble: the command
// number and the job in one record, then (for a batch job) one NetFile
// record per executable, a record with the job command file flag and,
// when the flag is set, the job command file; an accepted submission ends
// with the credential exchange's record.
//   1. The daemon's own handler runs on it through the command driver. The
//      daemon has no spool here, so the handler goes as far as a job that
//      cannot be stored goes: decoding, the number, owner and step checks,
//      and filing the job in the trees and taking it out again.
//   2. The records after the job are read the way the handler reads them
//      once a job is stored, with the files received into memory, and the
//      decoded job goes through the spool's encoding: a job the spool
//      takes must read back, or it would be lost at the next start.
//
// Seeds (corpus/JobArrivedFuzz/, made by this target: see
// sdo/fuzz/FuzzSeeds.h): a one-step batch job with an executable and a job
// command file, the same job without the job command file, and an
// interactive job, as the submit command sends them; and the same batch job
// with the field values of the faults the fuzzer found.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "fwork/fuzz/FuzzPeer.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "JobArrivedInboundTransaction.h"
#include "KmDaemon.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/NetFile.h"
#include "sdo/fuzz/FuzzFileDesc.h"
#include "sdo/fuzz/FuzzQuietLog.h"
#include "sdo/fuzz/FuzzSeeds.h"
#include "spool/ObjectQueue.h"
#include "thread/FileDesc.h"
#include "ScheddLockGuards.h"

namespace {

constexpr const char* kHost = "schedd.fuzz";
constexpr int kUid = 65534;  // the submitting user, "nobody" on most systems
constexpr int kMaxFiles = 8;

KmDaemon* g_daemon = nullptr;
PeerIdentity g_peer;

// The job as the submit command builds it: one step, running executable 0.
Job* seed_job(Job::step_type type, int executables) {
  Job* j = Job::createNew();
  j->get_ref("seed");
  j->number(1);
  j->scheddHost(string(kHost));
  j->id(string::format("%s.%d", kHost, 1));
  j->name(string("fuzz"));
  j->submitHost(string("submit.fuzz"));
  j->queueDate(1700000000);
  j->stepType(type);
  auto* c = new Credential;
  c->userName(g_peer.user);
  c->uid(static_cast<uid_t>(kUid));
  c->gid(static_cast<gid_t>(kUid));
  j->credential(c);
  Vector<string> exe;
  for (int i = 0; i < executables; ++i) exe.insert(string::format("/bin/prog%d", i));
  j->executables(exe);
  Step* s = Step::createNew();
  s->_id = string::format("%s.%d.0", kHost, 1);
  s->_name = string("step0");
  s->_number = 0;
  s->_state = Step::STATE_IDLE;
  s->_umask = "----W--W-";
  auto* n = new Node;
  n->name(string("node0"));
  auto* t = new Task;
  t->taskVars().executable(string("/bin/prog0"));
  t->taskVars().executableIndex(0);
  n->addTask(t);
  s->addNode(n);
  j->addStep(s);
  return j;
}

Step* first_step(Job* j) {
  Job::cursor_t c = nullptr;
  return j->getFirstJobStep(c);
}

// What the submit command sends after the preamble; spoil() may set fields
// of the job to what no submit command would.
std::string submission(Job::step_type type, bool with_jcf, const std::function<void(Job*)>& spoil = nullptr) {
  return fuzz_record_bytes([&](CvStream& s) {
    Job* j = seed_job(type, type == Job::BATCH ? 1 : 0);
    if (spoil) spoil(j);
    s.routeFlag(make_route_flag(CV_XactCommand, CV_XactSchedd, JobArrivedCmd));
    int cmd = JobArrivedCmd;
    Element* e = j;
    bool ok = s.route(cmd) && s.route(e) && s.endofrecord(1);
    j->rel_ref("seed");
    // The conversation ends with the credential exchange (no delegated
    // credentials).
    int no_creds = 0;
    if (!ok || type != Job::BATCH) return ok && s.route(no_creds) && s.endofrecord(1);
    int flag = with_jcf ? 1 : 0;
    return fuzz_send_file(s, "#!/bin/sh\necho hello\n") && s.route(flag) && s.endofrecord(1) &&
           (!with_jcf || fuzz_send_file(s, "# @ executable = /bin/prog0\n# @ queue\n")) && s.route(no_creds) &&
           s.endofrecord(1);
  });
}

FuzzSeeds seeds() {
  return {
      {"batch-with-jcf", submission(Job::BATCH, true)},
      {"batch-without-jcf", submission(Job::BATCH, false)},
      {"interactive", submission(Job::INTERACTIVE, false)},
      // Values the fuzzer found the daemon reading back as enumerations
      // they are not part of.
      {"crash-step-state-out-of-range",
       submission(Job::BATCH, true, [](Job* j) { first_step(j)->_state = 4096; })},
      {"crash-hold-out-of-range",
       submission(Job::BATCH, true, [](Job* j) { first_step(j)->getStepVars()._hold = 53938; })},
  };
}

// The file records after a stored batch job, in the handler's order.
void receive_files(CvStream& s, Job* job) {
  FuzzFileDesc out(nullptr, 0);
  s.decode();
  if (!s.skiprecord()) return;
  int count = job->executables().size();
  for (int i = 0; i < count && i < kMaxFiles; ++i) {
    if (i > 0) {
      s.decode();
      s.skiprecord();
    }
    NetFile f(&out, &s, string("executable"));
    if (f.receive() < 0) return;
  }
  int flag = 0;
  s.decode();
  if (!s.skiprecord() || !s.route(flag) || !flag || !s.skiprecord()) return;
  NetFile f(&out, &s, string("job command file"));
  f.receive();
}

void stored_job_reads_back(Job* job) {
  std::string bytes;
  if (!ObjectQueue::encodeObject(job, bytes)) return;  // refused, not stored
  Element* back = ObjectQueue::decodeObject(bytes);
  if (!dynamic_cast<Job*>(back)) {
    fprintf(stderr, "job %s was stored in %zu bytes that do not decode as a job\n", job->id().c_str(),
            bytes.size());
    abort();
  }
  release_element(back);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  set_local_host_name(kHost);
  g_daemon = new KmDaemon(1);
  g_peer = fuzz_user_peer(kUid, "nobody", "submit.fuzz", "192.0.2.10");
  fuzz_write_seeds_if_asked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    CvStream s(new FuzzFileDesc(data, size));
    s.decode();
    int cmd = 0;
    if (s.route(cmd)) {
      s.routeFlag(static_cast<unsigned>(JobArrivedCmd));
      // The seeds' job number, handed to the submitter as GetJobid would,
      // so that inputs get past the number check to the rest of the road.
      g_daemon->issuedJobNumbers.issue(1, kUid);
      set_current_peer_identity(&g_peer);
      CommandDriver<JobArrivedInboundTransaction>::run(s, nullptr, nullptr);
      set_current_peer_identity(nullptr);
    }
  }
  // Nothing of a job the daemon could not keep stays behind.
  ScheddTreeGuard treeLock(*g_daemon, TracedLock::WRITE, "JobArrivedFuzz");
  g_daemon->clearScheddTrees("JobArrivedFuzz");
  treeLock.release();
  {
    CvStream s(new FuzzFileDesc(data, size));
    s.decode();
    int cmd = 0;
    Element* e = nullptr;
    if (!s.route(cmd)) return 0;
    s.routeFlag(static_cast<unsigned>(JobArrivedCmd));
    if (!Element::route_decode(s, e)) return 0;
    if (Job* job = dynamic_cast<Job*>(e)) {
      job->get_ref("JobArrivedFuzz");
      release_element(e);
      stored_job_reads_back(job);
      if (job->stepType() == Job::BATCH) receive_files(s, job);
      job->rel_ref("JobArrivedFuzz");
    } else if (e) {
      release_element(e);
    }
  }
  return 0;
}
