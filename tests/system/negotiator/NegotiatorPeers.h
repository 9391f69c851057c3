// Test peers of the central manager's system tests, in this process:
// ScheddPeer plays a scheduling daemon's stream port, records every start
// order (JobStartCmd 3) it is sent and answers it as told, and every
// terminate order (JobTerminateCmd 133), answered 1, every job control order
// (2, 4, 5, 35; ControlOrder) and, playing the execution daemon's port too,
// every step-limit order (StepLimitCmd 90), and answers a request
// for all its jobs (SendAllJobsCmd 25) with the jobs it was given; CmClient
// sends a
// scheduling daemon's notices to the central manager on one machine queue
// and records each answer. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/CvModifyParms.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "net/CvRouteDaemon.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "net/MachineQueue.h"
#include "net/OutboundTransAction.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldRoute.h"
#include "tests/system/common/TestPeer.h"

struct StartOrder {
  std::string step_id;
  std::vector<std::string> machines;
  int oldest_version = 0;
  long dispatch = 0;
};

// A job control order of the central manager (JobFlagsCmd 4: value is the
// flag word; JobPrioCmd 5: the priority; JobModifyCmd 35: types are the
// change entries; MachFailureCmd 2: machines are the failed ones;
// StepLimitCmd 90 to an execution daemon: the limit type).
struct ControlOrder {
  int command = 0;
  std::string step_id;
  int value = 0;
  std::vector<int> types;
  std::vector<std::string> machines;
};

struct TerminateOrder {
  std::string step_id;
  std::string user;
  int type = -1;
};

class ScheddPeer : public TestPeer<ScheddPeer> {
 public:
  ~ScheddPeer() override {
    stop();
    for (Job* j : jobs_) j->rel_ref("ScheddPeer");
  }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(JobStartCmd, "JobStart", CommandDriver<StartIn>::run);
    commandTable->initCmd(SendAllJobsCmd, "SendAllJobs", CommandDriver<SendAllIn>::run);
    commandTable->initCmd(JobTerminateCmd, "JobTerminate", CommandDriver<TerminateIn>::run);
    for (int c : {MachFailureCmd, JobFlagsCmd, JobPrioCmd, JobModifyCmd, StepLimitCmd})
      commandTable->initCmd(c, "JobControl", CommandDriver<ControlIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }
  // The answer to the next start orders (1 unless told).
  void answerWith(int a) {
    std::lock_guard<std::mutex> g(lock_);
    answer_ = a;
  }
  std::vector<StartOrder> orders() {
    std::lock_guard<std::mutex> g(lock_);
    return orders_;
  }
  bool waitForOrders(size_t n, int ms) { return waitForSize(orders_, n, ms); }
  std::vector<TerminateOrder> terminates() {
    std::lock_guard<std::mutex> g(lock_);
    return terminates_;
  }
  bool waitForTerminates(size_t n, int ms) { return waitForSize(terminates_, n, ms); }
  std::vector<ControlOrder> controls() {
    std::lock_guard<std::mutex> g(lock_);
    return controls_;
  }
  bool waitForControls(size_t n, int ms) { return waitForSize(controls_, n, ms); }
  // A job the daemon holds from now on, sent with every answer to a request
  // for all jobs; the peer takes its own reference.
  void holds(Job* j) {
    std::lock_guard<std::mutex> g(lock_);
    j->get_ref("ScheddPeer");
    jobs_.push_back(j);
  }
  bool waitForSendAllRequests(size_t n, int ms) { return waitForSize(send_all_, n, ms); }

 private:
  // Whether what v records reaches n within ms.
  template <class T>
  bool waitForSize(const std::vector<T>& v, size_t n, int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return v.size() >= n; });
  }
  void notedTerminate(TerminateOrder o) {
    std::lock_guard<std::mutex> g(lock_);
    terminates_.push_back(std::move(o));
    cv_.notify_all();
  }
  // Step id, user name, terminate type; answered 1.
  class TerminateIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      string sid, user;
      int type = -1;
      status = stream->route(sid) && stream->route(user) && stream->route(type) && stream->skiprecord();
      if (!status) return;
      if (self()) self()->notedTerminate({sid.c_str(), user.c_str(), type});
      status = send_ack(1);
    }
  };
  void notedControl(ControlOrder o) {
    std::lock_guard<std::mutex> g(lock_);
    controls_.push_back(std::move(o));
    cv_.notify_all();
  }
  // The job control orders, in their forms; answered 1 but for the modify
  // order, which has no answer.
  class ControlIn : public InboundTransAction {
   public:
    void do_command() override {
      ControlOrder o;
      o.command = static_cast<int>(stream->routeFlag() & 0xffffff);
      stream->decode();
      if (o.command == JobFlagsCmd || o.command == JobPrioCmd || o.command == StepLimitCmd) {
        string sid;
        status = stream->route(sid) && stream->route(o.value);
        o.step_id = sid.c_str();
      } else {
        Element* a = nullptr;
        status = stream->route(a);
        if (status && o.command == JobModifyCmd) {
          auto* m = dynamic_cast<CvModifyParms*>(a);
          for (int i = 0; m && i < m->Typelist.size(); ++i) o.types.push_back(m->Typelist[i]);
          if (m && m->Steplist.size() > 0) o.step_id = m->Steplist[0].c_str();
        } else if (status) {
          string sid;
          take_string(a, sid);
          o.step_id = sid.c_str();
          Element* b = nullptr;
          status = stream->route(b);
          Vector<string> v(0, 5);
          if (status && take_strings(b, v))
            for (int i = 0; i < v.size(); ++i) o.machines.push_back(v[i].c_str());
          if (b) release_element(b);
        }
        if (a) release_element(a);
      }
      status = status && stream->skiprecord();
      if (!status) return;
      if (self()) self()->notedControl(o);
      if (o.command != JobModifyCmd) status = send_ack(1);
    }
  };
  // The jobs, each under the flag word the scheduling daemon routes it with,
  // then their number.
  class SendAllIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      status = stream->skiprecord();
      if (!status || !self()) return;
      ScheddPeer* peer = self();
      // The jobs are taken under the peer's lock and sent without it: the
      // stream gives up and takes back the thread control, which a thread
      // holds before it takes the peer's lock.
      std::vector<Job*> jobs;
      {
        std::lock_guard<std::mutex> g(peer->lock_);
        for (Job* j : peer->jobs_) {
          j->get_ref("SendAllIn");
          jobs.push_back(j);
        }
      }
      stream->encode();
      status = 1;
      for (Job* j : jobs) {
        stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, SendAllJobsCmd));
        Element* e = j;
        if (status) status = stream->route(e);
      }
      for (Job* j : jobs) j->rel_ref("SendAllIn");
      if (!status) return;
      Element* count = Element::allocate_int(static_cast<int>(jobs.size()));
      status = stream->route(count) && stream->endofrecord(1);
      count->deallocate();
      std::lock_guard<std::mutex> g(peer->lock_);
      peer->send_all_.push_back(1);
      peer->cv_.notify_all();
    }
  };
  int noted(StartOrder o) {
    std::lock_guard<std::mutex> g(lock_);
    orders_.push_back(std::move(o));
    cv_.notify_all();
    return answer_;
  }
  class StartIn : public InboundTransAction {
   public:
    void do_command() override {
      stream->decode();
      stream->routeFlag(0x32000000u | (stream->routeFlag() & 0xffffff));
      string sid;
      Element* e = nullptr;
      status = stream->route(sid) && stream->route(e) && stream->skiprecord();
      StartOrder o;
      o.step_id = sid.c_str();
      if (auto* s = dynamic_cast<Step*>(e)) {
        MachineAttrSet<Status>::cursor_t c = nullptr;
        for (CvMachine* m = s->getFirstMachine(c); m; m = s->getNextMachine(c))
          o.machines.push_back(m->name());
        o.oldest_version = s->getOldestCVVersion();
        o.dispatch = static_cast<long>(s->dispatchTime());
      }
      if (e) release_element(e);
      if (!status) return;
      int answer = self() ? self()->noted(o) : 1;
      status = send_ack(answer);
    }
  };

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<StartOrder> orders_;
  std::vector<TerminateOrder> terminates_;
  std::vector<ControlOrder> controls_;
  std::vector<Job*> jobs_;
  std::vector<int> send_all_;  // one entry per request answered
  int answer_ = 1;
};

// The answers a client has had, in the order its transactions ended.
class Answers {
 public:
  void add(int a) {
    std::lock_guard<std::mutex> g(lock_);
    got_.push_back(a);
    cv_.notify_all();
  }
  bool waitFor(size_t n, int ms) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return got_.size() >= n; });
  }
  std::vector<int> all() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<int> got_;
};

// One transaction of a test client: writes its body with `send`, then reads
// one int answer when `answered`. A failed try is dropped and noted as the
// answer -99.
class ClientTx : public OutboundTransAction {
 public:
  ClientTx(int command, std::function<int(CvStream&)> send, bool answered, Answers* answers)
      : OutboundTransAction(command, SockStream),
        send_(std::move(send)),
        answered_(answered),
        answers_(answers) {
    sender = CV_XactSchedd;
    receiver = CV_XactCM;
  }
  void do_command() override {
    stream->routeFlag(routeFlag());
    status = send_(*stream);
    if (!status || !answered_) {
      if (status && answers_) answers_->add(0);
      return;
    }
    int ack = -1;
    status = receive_ack(ack);
    if (status && answers_) answers_->add(ack);
  }
  int reInit(int) override {
    if (answers_) answers_->add(-99);
    return DEQUEUE;
  }

 private:
  std::function<int(CvStream&)> send_;
  bool answered_;
  Answers* answers_;
};

// A job of idle one-node steps with the given ids; one reference for the
// caller ("test").
inline Job* idle_job(const std::string& job_id, const std::vector<std::string>& step_ids) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->id(string(job_id.c_str()));
  j->scheddHost(string("127.0.0.1"));
  for (const std::string& id : step_ids) {
    Step* s = Step::createNew();
    s->id(string(id.c_str()));
    j->addStep(s);
  }
  return j;
}

// A scheduling daemon's side of the central manager's port.
class CmClient {
 public:
  // The constructor's reference on the queue is the client's.
  explicit CmClient(int port) : queue_(new MachineQueue("127.0.0.1", port, SockStream, AfInet)) {
    queue_->setRetryDelay(100, 200);
  }
  ~CmClient() {
    queue_->shutdown();
    queue_->rel_ref();
  }
  void send(int command, std::function<int(CvStream&)> body, bool answered = true) {
    queue_->enQueue(new ClientTx(command, std::move(body), answered, &answers));
  }
  // JobNewCmd 7: the job, the ending integer.
  void jobNew(Job* job) {
    job->get_ref("CmClient");
    send(JobNewCmd, [job](CvStream& s) {
      Element* e = job;
      Element* end = Element::allocate_int(9);
      int ok = s.route(e) && s.route(end) && s.endofrecord(1);
      end->deallocate();
      job->rel_ref("CmClient");
      return ok;
    });
  }
  // A step notice: step id, dispatch time, then what the number adds.
  void notice(int command, const std::string& step_id, long dispatch, int extra = 0,
              const std::string& machine = "") {
    send(command, [=](CvStream& s) {
      string sid(step_id.c_str());
      long d = dispatch;
      int ok = s.route(sid) && s.route32(d);
      int x = extra;
      string m(machine.c_str());
      if (ok && (command == JobCompletedCmd || command == JobVacatedCmd)) ok = s.route(x);
      if (ok && command == JobRejectedCmd) ok = s.route(m);
      return ok && s.endofrecord(1);
    });
  }
  // RemoveCmd 39: the cancel parameters, end of record.
  void cancel(Element* parms) {
    send(RemoveCmd, [parms](CvStream& s) {
      Element* e = parms;
      return s.route(e) && s.endofrecord(1);
    });
  }
  void drain() { queue_->drainQueue(10000); }

  Answers answers;

 private:
  MachineQueue* queue_;
};
