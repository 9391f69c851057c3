// Fuzz target: the scheduling daemon's command reader serving a connection
// whose preamble named an ordinary user, with the requests such a user
// sends besides a submission: job numbers (GetJobidCmd) and job queries
// (QueryJobsCmd, its QueryParms and each kind of query). Any byte sequence,
// one command after another, must be answered or end the connection without
// crashing, leaking or hanging. The daemon has no spool here, and its trees
// hold one job of that user, which the queries find and send.
//
// Seeds (corpus/ScheddRequestFuzz/, made by this target: see
// sdo/fuzz/FuzzSeeds.h): a job number request, a query of every job, of
// one user's, of a job id and of a step id, as the commands send them, and
// one connection with two commands and the end; and the input of a fault the
// fuzzer found (crash-*, kept as it was written).
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "fwork/fuzz/FuzzPeer.h"
#include "job/Credential.h"
#include "GetJobidInboundTransaction.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "QueryInboundTransaction.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/fuzz/FuzzFileDesc.h"
#include "sdo/fuzz/FuzzQuietLog.h"
#include "sdo/fuzz/FuzzSeeds.h"

namespace {

constexpr const char* kHost = "schedd.fuzz";
constexpr int kUid = 65534;  // the requesting user, "nobody" on most systems

// The daemon with its command reader in reach.
class FuzzSchedd : public KmDaemon {
 public:
  FuzzSchedd() : KmDaemon(1) {}
  using CvNetProcess::commandLoop;
};

FuzzSchedd* g_daemon = nullptr;
PeerIdentity g_peer;

void file_job() {
  auto* job = static_cast<KmJob*>(KmJob::createKmJob());
  job->get_ref("ScheddRequestFuzz");
  job->number(1);
  job->scheddHost(string(kHost));
  job->id(string::format("%s.1", kHost));
  auto* c = new Credential;
  c->userName(string("nobody"));
  c->uid(static_cast<uid_t>(kUid));
  c->gid(static_cast<gid_t>(kUid));
  job->credential(c);
  for (int i = 0; i < 2; ++i) {
    auto* s = new KmStep;
    s->id(string::format("%s.1.%d", kHost, i));
    s->number(i);
    job->addStep(s);
  }
  g_daemon->insertJob(job, 0);
  job->rel_ref("ScheddRequestFuzz");
}

bool query(CvStream& s, int flag, const char* job, const char* step) {
  auto* q = new QueryParms(CMD_FROM_USER);
  q->get_ref("seed");
  q->Flag = flag;
  q->Uid = kUid;
  q->Name = string("nobody");
  if (flag & QUERY_USER) q->UserList.insert(string("nobody"));
  if (job) q->JobList.insert(string(job));
  if (step) q->StepList.insert(string(step));
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactSchedd, QueryJobsCmd));
  int cmd = QueryJobsCmd;
  Element* e = q;
  bool ok = s.route(cmd) && s.route(e) && s.endofrecord(1);
  q->rel_ref("seed");
  return ok;
}

bool get_jobid(CvStream& s) {
  int cmd = GetJobidCmd;
  return s.route(cmd) && s.endofrecord(1);
}

FuzzSeeds seeds() {
  return {
      {"get-jobid", fuzz_record_bytes(get_jobid)},
      {"query-all", fuzz_record_bytes([](CvStream& s) { return query(s, QUERY_ALL, nullptr, nullptr); })},
      {"query-user", fuzz_record_bytes([](CvStream& s) { return query(s, QUERY_USER, nullptr, nullptr); })},
      {"query-jobid",
       fuzz_record_bytes([](CvStream& s) { return query(s, QUERY_JOBID, "schedd.fuzz.1", nullptr); })},
      {"query-stepid",
       fuzz_record_bytes([](CvStream& s) { return query(s, QUERY_STEPID, nullptr, "schedd.fuzz.1.1"); })},
      {"connection", fuzz_record_bytes([](CvStream& s) {
         int end = EOCMD;
         return get_jobid(s) && query(s, QUERY_ALL, nullptr, nullptr) && s.route(end) && s.endofrecord(1);
       })},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  set_local_host_name(kHost);
  g_daemon = new FuzzSchedd;
  g_daemon->commandTable = new CommandTable(EndOfCommands);
  g_daemon->commandTable->initCmd(GetJobidCmd, "GetJobid", CommandDriver<GetJobidInboundTransaction>::run);
  g_daemon->commandTable->initCmd(QueryJobsCmd, "Query", CommandDriver<QueryInboundTransaction>::run);
  g_peer = fuzz_user_peer(kUid, "nobody", "submit.fuzz", "192.0.2.10");
  file_job();
  fuzz_write_seeds_if_asked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CvStream s(new FuzzFileDesc(data, size));
  g_daemon->commandLoop(s, nullptr, g_peer);
  return 0;
}
