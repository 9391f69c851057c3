// ScheddClient speaks to a running scheduling daemon as the submit side and
// the query commands do, for the system tests: one connection with the
// connection preamble (a MUNGE credential when the test runs munged), then
// numbered transactions. Every call answers false (or -1) when the daemon
// did not answer as expected; nothing waits without a bound.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "api/common/CtlParms.h"
#include "api/common/CvModifyParms.h"
#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"

// The uid of the account name (-1 when there is none): the owner of the
// tests' jobs is a plain user, since the daemon refuses jobs of root.
inline int account_uid(const char* name) {
  struct passwd pw, *found = nullptr;
  char buf[4096];
  return getpwnam_r(name, &pw, buf, sizeof buf, &found) == 0 && found ? static_cast<int>(found->pw_uid) : -1;
}

// The primary gid of the account name (-1 when there is none).
inline int account_gid(const char* name) {
  struct passwd pw, *found = nullptr;
  char buf[4096];
  return getpwnam_r(name, &pw, buf, sizeof buf, &found) == 0 && found ? static_cast<int>(found->pw_gid) : -1;
}

// Gives the job's credential the gid (left as it is when negative) and
// exactly the supplementary groups given: any numbers a forged submission
// may carry.
inline void set_job_groups(Job* j, int gid, const std::vector<int>& groups) {
  Credential* c = j->credential();
  if (gid >= 0) c->gid(static_cast<gid_t>(gid));
  Vector<int> list(0, 5);
  for (int g : groups) list.insert(g);
  c->groups(list);
}

// A one-step batch job as the submit side builds it (idle, no machines):
// number and host as the daemon handed them out, owned by user, running
// the first of executables. The caller holds the one reference.
inline Job* submit_job(const std::string& host, int number, const char* user, int uid,
                       const std::vector<std::string>& executables) {
  Job* j = Job::createNew();
  j->number(number);
  j->scheddHost(string(host.c_str()));
  j->id(string::format("%s.%d", host.c_str(), number));
  j->name(string("systest"));
  j->submitHost(string(host.c_str()));
  j->queueDate(time(nullptr));
  j->stepType(Job::BATCH);
  j->schedulerId(string("_Corvaen_scheduler_ID_"));
  auto* c = new Credential;
  c->userName(string(user));
  c->uid(static_cast<uid_t>(uid));
  // The account's own primary group, as the submit side reads it: a gid
  // that only happens to equal the uid is refused when it is not the user's.
  int gid = account_gid(user);
  c->gid(static_cast<gid_t>(gid >= 0 ? gid : uid));
  j->credential(c);
  Vector<string> exe;
  for (const std::string& e : executables) exe.insert(string(e.c_str()));
  j->executables(exe);
  Step* s = Step::createNew();
  s->_id = string::format("%s.%d.0", host.c_str(), number);
  s->_name = string("step0");
  s->_number = 0;
  s->_state = Step::STATE_IDLE;
  s->_umask = "----W--W-";  // 022, as the submit side writes it
  auto* n = new Node;
  n->name(string("node0"));
  auto* t = new Task;
  t->taskVars().executable(string(executables.empty() ? "" : executables[0].c_str()));
  t->taskVars().executableIndex(0);
  n->addTask(t);
  s->addNode(n);
  j->addStep(s);
  j->get_ref("submit_job");
  return j;
}

// Adds steps 1 to n-1 to job number of host, as the submit side adds the
// further steps of a job: each in state, with no nodes of its own (the
// first step carries the job's node and task).
inline void add_steps(Job* j, const std::string& host, int number, int n,
                           Step::state_code state = Step::STATE_IDLE) {
  for (int k = 1; k < n; ++k) {
    Step* s = Step::createNew();
    s->_id = string::format("%s.%d.%d", host.c_str(), number, k);
    s->_name = string::format("step%d", k);
    s->_number = k;
    s->_state = state;
    s->_umask = "----W--W-";
    j->addStep(s);
  }
}

// An interactive job as its submitting program builds it: the one-step job
// of submit_job, whose program keeps a listener at api_host:api_port for
// the daemon's notices and heartbeats. The caller holds the one reference.
inline Job* interactive_job(const std::string& host, int number, const char* user, int uid,
                            const std::string& api_host, int api_port) {
  Job* j = submit_job(host, number, user, uid, {});
  j->stepType(Job::INTERACTIVE);
  j->submitHost(string(api_host.c_str()));
  j->apiPort(api_port);
  return j;
}

class ScheddClient {
 public:
  // host: the machine the connection claims to come from; version: the
  // protocol version its preamble gives (an older submitter's, say).
  explicit ScheddClient(int port, const char* host = "submit.test", int version = CV_PROTOCOL_VERSION)
      : sock_(new CvSocket(AF_INET, SOCK_STREAM)) {
    if (sock_->connect("127.0.0.1", port, 5000) != 0) return;
    sock_->setTimeouts(15000, 15000);
    s_ = new CvStream(sock_);
    s_->encode();
    if (!writePreamble(*s_, version, host)) return;
    s_->decode();
    int v = 0;
    ok_ = s_->route(v) && s_->skiprecord();
  }
  ~ScheddClient() {
    if (s_) {
      delete s_;
    } else {
      delete sock_;
    }
  }
  bool ok() const { return ok_; }
  CvStream& stream() { return *s_; }

  // GetJobidCmd: the daemon's host and a fresh job number.
  bool jobId(std::string& host, int& number) {
    if (!command(GetJobidCmd) || !s_->endofrecord(1)) return false;
    s_->decode();
    string h;
    return s_->route(h) && s_->route(number) && s_->skiprecord() && (host = h.c_str(), true);
  }

  // What the credential exchange that ends an accepted submission sends:
  // 0 (no delegated credentials, as the submit command does), or a
  // negative count for a submitter that failed to obtain them.
  int exported_creds = 0;
  // How a submission goes wrong on demand: the job command file flag left
  // out (a submitter older than version 100 sends none).
  bool send_jcf_flag = true;

  // JobArrivedCmd with the job, its executables (files) and job command
  // file; answers the daemon's last answer (0 refused, 1 accepted, 2
  // refused with the text that goes to message; also when it came while
  // files were still being sent), or -1 when the conversation broke. An
  // accepted job's conversation ends with the credential exchange.
  int submit(Job* job, const std::vector<std::string>& files, const std::string& jcf,
             std::string* message = nullptr) {
    if (!command(JobArrivedCmd)) return -1;
    Element* e = job;
    if (!s_->route(e) || !s_->endofrecord(1)) return -1;
    int ack = -1;
    if (!readAnswer(ack, message) || ack != 1) return ack;
    // A daemon that refuses the files early answers and closes before it
    // has read the rest: a send that fails then still finds that answer.
    auto failed_send = [&] {
      int answer = -1;
      return readAnswer(answer, message) && answer != 1 ? answer : -1;
    };
    for (const std::string& f : files)
      if (!sendFile(f)) return failed_send();
    if (send_jcf_flag) {
      int flag = jcf.empty() ? 0 : 1;
      s_->encode();
      if (!s_->route(flag) || !s_->endofrecord(1)) return failed_send();
      if (flag && !sendFile(jcf)) return failed_send();
    }
    if (!readAnswer(ack, message)) return -1;
    if (ack == 1 && !Credential::sendExportedCreds(*s_, exported_creds)) return -1;
    return ack;
  }

  // JobArrivedCmd with an interactive job, which sends no files: answers
  // the daemon's last answer as submit does.
  int submitInteractive(Job* job, std::string* message = nullptr) {
    if (!command(JobArrivedCmd)) return -1;
    Element* e = job;
    if (!s_->route(e) || !s_->endofrecord(1)) return -1;
    int ack = -1;
    if (!readAnswer(ack, message) || ack != 1) return ack;
    if (!readAnswer(ack, message)) return -1;
    if (ack == 1 && !Credential::sendExportedCreds(*s_, exported_creds)) return -1;
    return ack;
  }

  // QueryJobsCmd for every job: the jobs answered (the caller releases
  // them), false when the answer did not end with the ending integer.
  bool queryAll(const char* user, int uid, std::vector<Job*>& jobs) { return queryJobs(user, uid, "", jobs); }
  // QueryJobsCmd for the one job of that id (every job when empty): as
  // queryAll.
  bool queryJobs(const char* user, int uid, const std::string& job_id, std::vector<Job*>& jobs) {
    if (!command(QueryJobsCmd)) return false;
    auto* q = new QueryParms(CMD_FROM_USER);
    q->Flag = job_id.empty() ? QUERY_ALL : QUERY_JOBID;
    if (!job_id.empty()) q->JobList.insert(string(job_id.c_str()));
    q->Uid = uid;
    q->Name = string(user);
    Element* e = q;
    bool sent = s_->route(e) && s_->endofrecord(1);
    release_element(q);
    if (!sent) return false;
    for (;;) {
      s_->decode();
      Element* got = nullptr;
      if (!Element::route_decode(*s_, got) || !got) return false;
      s_->skiprecord();
      if (Job* j = dynamic_cast<Job*>(got)) {
        jobs.push_back(j);
        continue;
      }
      int v = 0;
      bool end = got->to_int(v) && v == 9;
      release_element(got);
      return end;
    }
  }

  // A job order answered by one int (hold flags, idle, preempt, resume):
  // the command number, the fields fields writes, the end of record; the
  // answer, or -99 when none came (a refused or unreadable order).
  template <class Fields>
  int order(int number, Fields fields) {
    if (!command(number) || !fields(*s_) || !s_->endofrecord(1)) return -99;
    int answer = -99;
    return readInt(answer) ? answer : -99;
  }
  // JobModifyCmd as the central manager sends it: the parameters, never
  // answered. False when the order could not be written.
  bool modify(CvModifyParms* parms) {
    Element* e = parms;
    return command(JobModifyCmd) && s_->route(e) && s_->endofrecord(1);
  }
  // MachFailureCmd as the central manager sends it: the step id and the
  // failed machines, each an element. The answer, or -99 when none came.
  int machineFailure(const std::string& sid, const std::vector<std::string>& machines) {
    auto* names = new ArrayElement;
    for (const std::string& m : machines) names->append(Element::allocate_string(m.c_str()));
    Element* id = Element::allocate_string(sid.c_str());
    Element* list = names;
    bool sent = command(MachFailureCmd) && s_->route(id) && s_->route(list) && s_->endofrecord(1);
    id->deallocate();
    names->deallocate();
    int answer = -99;
    if (!sent || !readInt(answer)) return -99;
    return answer;
  }

  // ControlCmd, the control command's purge of hosts, asked by user (uid):
  // the daemon's answer (1 carried out, 0 refused), or -99 when none came.
  int purge(const char* user, int uid, const std::vector<std::string>& hosts) {
    if (!command(ControlCmd)) return -99;
    auto* p = new CtlParms(CMD_FROM_USER);
    p->Uid = uid;
    p->Name = string(user);
    for (const std::string& h : hosts) p->Commandlist.insert(string(h.c_str()));
    Element* e = p;
    bool sent = s_->route(e) && s_->endofrecord(1);
    release_element(p);
    int answer = -99;
    return sent && readInt(answer) ? answer : -99;
  }
  // An accounting switch (ControlAccountingCmd or
  // ControlReservationAccountingCmd) carrying value, which stays the
  // caller's: the daemon's answer, or -99 when none came.
  int accountingSwitch(int number, Element* value) {
    if (!command(number) || !s_->route(value) || !s_->endofrecord(1)) return -99;
    int answer = -99;
    return readInt(answer) ? answer : -99;
  }

  // Writes a command number (the start of every transaction).
  bool command(int number) {
    s_->encode();
    return s_->route(number);
  }
  bool readInt(int& v) {
    s_->decode();
    return s_->route(v) && s_->skiprecord();
  }
  // A submit answer: 2 carries a text in the same record.
  bool readAnswer(int& v, std::string* message) {
    s_->decode();
    if (!s_->route(v)) return false;
    if (v == 2) {
      string text;
      if (!s_->route(text)) return false;
      if (message) *message = text.c_str();
    }
    return s_->skiprecord();
  }
  bool sendFile(const std::string& path) {
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
    if (!fd) return false;
    NetFile f(fd, s_, string(path.c_str()));
    bool ok = f.send() >= 0;
    delete fd;
    return ok;
  }

 private:
  CvSocket* sock_;
  CvStream* s_ = nullptr;
  bool ok_ = false;
};

// Runs f on the step of that id as the scheduling daemon on port lists it
// (its job query, asked as root); false when the query failed or did not
// list the step.
inline bool with_listed_step(int port, const std::string& sid, const std::function<void(Step*)>& f) {
  ScheddClient q(port);
  std::vector<Job*> got;
  if (!q.ok() || !q.queryAll("root", 0, got)) return false;
  bool found = false;
  for (Job* j : got) {
    Job::cursor_t c = nullptr;
    for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c))
      if (s->id() == string(sid.c_str())) {
        f(s);
        found = true;
      }
    release_element(j);
  }
  return found;
}
