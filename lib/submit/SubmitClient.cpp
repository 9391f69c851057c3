#include "submit/SubmitClient.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"
#include "util/UserName.h"

namespace {
// How long a refusal that came before a failed write may take to be read.
constexpr int kRefusalReadMs = 5000;
// The jobs a query for one job id may answer before the answer is taken
// for garbage.
constexpr int kMaxListed = 16;
}  // namespace

SubmitClient::~SubmitClient() {
  delete stream_;
}

bool SubmitClient::fail(const std::string& why) {
  error_ = why;
  delete stream_;
  stream_ = nullptr;
  socket_ = nullptr;
  return false;
}

bool SubmitClient::connect(const std::string& host, int port, int timeout_ms) {
  delete stream_;
  stream_ = nullptr;
  socket_ = nullptr;
  peer_ = host + " port " + std::to_string(port);
  timeout_ms_ = timeout_ms;
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect(host.c_str(), port, timeout_ms) < 0) {
    std::string why = strerror(errno);
    delete sock;
    return fail("cannot connect to the scheduling daemon on " + peer_ + ": " + why);
  }
  sock->setTimeouts(timeout_ms, timeout_ms);
  socket_ = sock;
  stream_ = new CvStream(sock);
  stream_->encode();
  if (!writePreamble(*stream_, CV_PROTOCOL_VERSION, local_host_name().c_str()))
    return fail("cannot write to the scheduling daemon on " + peer_);
  stream_->decode();
  int version = -1;
  if (!stream_->route(version) || !stream_->skiprecord())
    return fail("the scheduling daemon on " + peer_ + " did not answer the connection preamble");
  peer_version_ = version;
  return true;
}

bool SubmitClient::getJobid(std::string& schedd_host, int& number) {
  if (!stream_) return fail("not connected to a scheduling daemon");
  stream_->encode();
  stream_->routeFlag(make_route_flag(CV_XactCommand, CV_XactSchedd, GetJobidCmd));
  int cmd = GetJobidCmd;
  if (!stream_->route(cmd) || !stream_->endofrecord(1))
    return fail("cannot send the job id request to the scheduling daemon on " + peer_);
  stream_->decode();
  string host;
  int n = -1;
  if (!stream_->route(host) || !stream_->route(n) || !stream_->skiprecord())
    return fail("the scheduling daemon on " + peer_ + " did not answer the job id request");
  if (n < 0) {
    // A drained and a flushed daemon give the same answer.
    if (host == "Drained")
      return fail("the scheduling daemon on " + peer_ + " is drained or flushed and takes no new jobs");
    return fail("the scheduling daemon on " + peer_ + " has no job number to give");
  }
  if (host.empty())
    return fail("the scheduling daemon on " + peer_ + " answered the job id request without its host");
  schedd_host = host.c_str();
  number = n;
  return true;
}

bool SubmitClient::completeJob(const std::string& job_id, int submitted, int& answer) {
  answer = -1;
  if (!stream_) return fail("not connected to a scheduling daemon");
  stream_->encode();
  stream_->routeFlag(make_route_flag(CV_XactCommand, CV_XactSchedd, CompleteJobCmd));
  int cmd = CompleteJobCmd;
  string id(job_id.c_str());
  if (!stream_->route(cmd) || !stream_->route(id) || !stream_->route(submitted) || !stream_->endofrecord(1))
    return fail("cannot send the completion of job " + job_id + " to the scheduling daemon on " + peer_);
  stream_->decode();
  int rc = -1;
  if (!stream_->route(rc) || !stream_->skiprecord())
    return fail("the scheduling daemon on " + peer_ + " did not answer the completion of job " + job_id);
  answer = rc;
  return true;
}

bool SubmitClient::sendJob(Job* job, const std::vector<FileDesc*>& executables, FileDesc* jcf) {
  answer_ = -1;
  unanswered_ = false;
  message_.clear();
  if (!stream_) return fail("not connected to a scheduling daemon");
  std::string id = job->id().c_str();
  stream_->encode();
  stream_->routeFlag(make_route_flag(CV_XactCommand, CV_XactSchedd, JobArrivedCmd));
  int cmd = JobArrivedCmd;
  Element* e = job;
  if (!stream_->route(cmd) || !stream_->route(e) || !stream_->endofrecord(1))
    return fail("cannot send job " + id + " to the scheduling daemon on " + peer_);
  stream_->decode();
  int ack = -1;
  if (!stream_->route(ack)) return fail("the scheduling daemon on " + peer_ + " did not answer job " + id);
  // A job that can never run is refused at once, with the reason.
  if (ack == REFUSED_WITH_MESSAGE) {
    string text;
    if (stream_->route(text)) message_ = text.c_str();
  }
  if (!stream_->skiprecord() && ack == ACCEPTED)
    return fail("the scheduling daemon on " + peer_ + " did not answer job " + id);
  if (ack != ACCEPTED) return refused(ack, id);
  // A batch job's files follow, each in a record of its own.
  for (size_t i = 0; i < executables.size(); ++i) {
    NetFile f(executables[i], stream_, string::format("executable %d", static_cast<int>(i)));
    if (f.send() < 0) return failedFile("cannot send executable " + std::to_string(i) + " of job " + id, id);
  }
  stream_->encode();
  int has_jcf = 1;
  if (!stream_->route(has_jcf) || !stream_->endofrecord(1))
    return failedSend(
        "cannot send the job command file of job " + id + " to the scheduling daemon on " + peer_, id);
  NetFile f(jcf, stream_, "job command file");
  if (f.send() < 0) return failedFile("cannot send the job command file of job " + id, id);
  stream_->decode();
  ack = -1;
  if (!stream_->route(ack)) {
    // The daemon closes a connection only once it is done with the job, and
    // a dead daemon's connections end too: in both cases the job's fate is
    // settled, and a query can learn it. A read that timed out leaves the
    // daemon still at work, and nothing can be said.
    int err = errno;
    if (stream_->endOfInput() || err == ECONNRESET) {
      unanswered_ = true;
      return fail("the scheduling daemon on " + peer_ + " did not confirm the files of job " + id);
    }
    return fail("the scheduling daemon on " + peer_ + " did not confirm the files of job " + id + " within " +
                std::to_string(timeout_ms_ / 1000) +
                " s: whether it queued the job is unknown; check with \"cvrqueue " + id + "\"");
  }
  if (ack == REFUSED_WITH_MESSAGE) {
    string text;
    if (stream_->route(text)) message_ = text.c_str();
  }
  stream_->skiprecord();
  if (ack != ACCEPTED) return refused(ack, id);
  answer_ = ACCEPTED;
  // The credential exchange: this command delegates no credentials. The
  // job is queued whatever becomes of it.
  if (!Credential::sendExportedCreds(*stream_, 0))
    return fail("job " + id + " is queued, but the credential exchange with the scheduling daemon on " + peer_ +
                " failed");
  return true;
}

bool SubmitClient::refused(int ack, const std::string& id) {
  answer_ = ack == REFUSED_WITH_MESSAGE ? REFUSED_WITH_MESSAGE : REFUSED;
  std::string why = "the scheduling daemon on " + peer_ + " refused job " + id;
  if (!message_.empty()) {
    while (!message_.empty() && (message_.back() == '\n' || message_.back() == ' ')) message_.pop_back();
    // The daemon's texts for the submitter already name the command.
    std::string text = message_.compare(0, 10, "cvsubmit: ") == 0 ? message_.substr(10) : message_;
    why += ": " + text;
  }
  return fail(why);
}

bool SubmitClient::failedFile(const std::string& what, const std::string& id) {
  int err = errno;
  std::string why = what + ": " + strerror(err);
  // A file that cannot be read leaves the connection whole, with the daemon
  // waiting for the rest: it has nothing to say.
  return err == EPROTO ? failedSend(why, id) : fail(why);
}

bool SubmitClient::failedSend(const std::string& why, const std::string& id) {
  if (!stream_ || !socket_) return fail(why);
  socket_->setTimeouts(kRefusalReadMs, kRefusalReadMs);
  stream_->decode();
  int ack = -1;
  if (!stream_->route(ack) || (ack != REFUSED && ack != REFUSED_WITH_MESSAGE)) return fail(why);
  if (ack == REFUSED_WITH_MESSAGE) {
    string text;
    if (stream_->route(text)) message_ = text.c_str();
  }
  return refused(ack, id);
}

bool SubmitClient::isListed(const std::string& job_id, bool& listed) {
  listed = false;
  if (!stream_) return fail("not connected to a scheduling daemon");
  // The daemon answers a query only for the user the connection proves.
  uid_t uid = getuid();
  string user = user_name_of(uid);
  if (user.empty()) return fail("user " + std::to_string(uid) + " has no entry in the password database");
  auto* q = new QueryParms(CMD_FROM_USER);
  q->Flag = QUERY_JOBID;
  q->Uid = static_cast<int>(uid);
  q->Name = user;
  q->JobList.insert(string(job_id.c_str()));
  stream_->encode();
  stream_->routeFlag(make_route_flag(CV_XactCommand, CV_XactSchedd, QueryJobsCmd));
  int cmd = QueryJobsCmd;
  Element* e = q;
  bool sent = stream_->route(cmd) && stream_->route(e) && stream_->endofrecord(1);
  release_element(q);
  stream_->routeFlag(0);
  if (!sent) return fail("cannot send the job query to the scheduling daemon on " + peer_);
  const std::string unread =
      "the scheduling daemon on " + peer_ + " did not answer the query for job " + job_id;
  for (int jobs = 0;; ++jobs) {
    stream_->decode();
    Element* got = nullptr;
    if (!Element::route_decode(*stream_, got) || !got) return fail(unread);
    stream_->skiprecord();
    if (Job* j = dynamic_cast<Job*>(got)) {
      if (j->id() == job_id.c_str()) listed = true;
      release_element(got);
      if (jobs >= kMaxListed) return fail(unread + " with the jobs asked for");
      continue;
    }
    // The answer ends with an integer.
    int end = 0;
    bool ended = got->type() == CV_IntegerType && got->to_int(end);
    release_element(got);
    if (!ended) return fail(unread + " with the jobs asked for");
    return true;
  }
}

void SubmitClient::close() {
  if (stream_) {
    stream_->encode();
    int end = EOCMD;
    if (stream_->route(end)) stream_->endofrecord(1);
  }
  delete stream_;
  stream_ = nullptr;
}
