// FakeSchedd plays the scheduling daemon's submit side for the submit
// command's system tests: a network process on a free loopback port that
// answers the job id request (30) with its host text and the next number (or
// "Drained" and -1), and takes a job (34) the way the real daemon reads it:
// the Job record, the answer, one record per executable of the job's list,
// the job-command-file flag and the file, the final answer. It keeps what
// arrived (the Job, the files' bytes, the sender's authenticated uid) and
// can be told to refuse at the first answer or at the last, either with a
// message, or to refuse the files at once without reading them. It can also
// end the conversation after the files without the last answer, as a daemon
// that died there does, having kept the job or not, or going away for good
// (its listeners close). It answers the job query (31) with the jobs it
// kept among those asked for, and notes each query.
// Thread-safe: the handlers run on the process's connection threads.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "fwork/InboundTransAction.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "sdo/NetFile.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"

class FakeSchedd : public CvNetProcess {
 public:
  enum Mode {
    ACCEPT,
    DRAINED,
    REFUSE_JOB,
    REFUSE_FILES,
    REFUSE_WITH_MESSAGE,
    REFUSE_JOB_WITH_MESSAGE,
    REFUSE_FILES_UNREAD,  // 1, then at once 2 with the message, files unread
    BREAK_KEPT,           // every file read, no last answer; the job is kept
    BREAK_DROPPED,        // every file read, no last answer; the job is not kept
    BREAK_AND_GO,         // as BREAK_DROPPED, and the listeners close
  };

  struct Query {
    int flag = 0;
    std::vector<std::string> jobs;
    int uid = -1;
    std::string name;
    int64_t peer_uid = -1;
  };

  struct Arrival {
    Job* job = nullptr;
    int64_t uid = -1;
    bool authenticated = false;
    std::vector<std::string> executables;
    int jcf_flag = -1;
    std::string jcf;
    bool complete = false;  // every record the real daemon reads was read
    int exported_creds = -99;  // the credential exchange's count (-99: none read)
  };

  FakeSchedd(const std::string& host, int first_number, const std::string& dir)
      : host_(host), next_(first_number), dir_(dir) {
    self() = this;
  }
  ~FakeSchedd() override {
    closeListeners();
    stopConnections(10000);
    self() = nullptr;
    for (Arrival& a : arrivals_)
      if (a.job) a.job->rel_ref("FakeSchedd");
  }

  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(GetJobidCmd, "GetJobid", CommandDriver<GetJobidIn>::run);
    commandTable->initCmd(QueryJobsCmd, "QueryJobs", CommandDriver<QueryJobsIn>::run);
    commandTable->initCmd(JobArrivedCmd, "JobArrived", CommandDriver<JobArrivedIn>::run);
    return openStreamListener(0, "127.0.0.1");
  }

  void mode(Mode m, const std::string& message = "") {
    std::lock_guard<std::mutex> g(lock_);
    mode_ = m;
    message_ = message;
  }
  std::vector<int> received() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  std::vector<Query> queries() {
    std::lock_guard<std::mutex> g(lock_);
    return queries_;
  }
  // The arrivals so far (the Jobs stay the fake's), once there are at
  // least count of them or ms have passed. An arrival is recorded after its
  // last answer, so the submit command may be gone before it is.
  std::vector<Arrival> arrivals(size_t count = 0, int ms = 20000) {
    std::unique_lock<std::mutex> g(lock_);
    arrived_.wait_for(g, std::chrono::milliseconds(ms), [&] { return arrivals_.size() >= count; });
    return arrivals_;
  }

 private:
  static FakeSchedd*& self() {
    static FakeSchedd* p = nullptr;
    return p;
  }
  void note(int command) {
    std::lock_guard<std::mutex> g(lock_);
    got_.push_back(command);
  }
  Mode currentMode(std::string* message = nullptr) {
    std::lock_guard<std::mutex> g(lock_);
    if (message) *message = message_;
    return mode_;
  }

  // One file in NetFile form, through a file of the fake's directory.
  bool receiveFile(CvStream& s, std::string& bytes) {
    std::string path;
    {
      std::lock_guard<std::mutex> g(lock_);
      path = dir_ + "/received." + std::to_string(files_++);
    }
    FileDesc* fd = FileDesc::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (!fd) return false;
    NetFile f(fd, &s, path.c_str());
    bool ok = f.receive() >= 0;
    delete fd;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return ok && static_cast<int64_t>(bytes.size()) == f.bytes();
  }

  class GetJobidIn : public InboundTransAction {
   public:
    void do_command() override {
      FakeSchedd* f = self();
      f->note(GetJobidCmd);
      stream->decode();
      status = stream->skiprecord();
      if (!status) return;
      string host = f->host_.c_str();
      int number;
      if (f->currentMode() == DRAINED) {
        host = "Drained";
        number = -1;
      } else {
        std::lock_guard<std::mutex> g(f->lock_);
        number = f->next_++;
      }
      stream->encode();
      status = stream->route(host) && stream->route(number) && stream->endofrecord(1);
    }
  };

  class JobArrivedIn : public InboundTransAction {
   public:
    void do_command() override {
      FakeSchedd* f = self();
      f->note(JobArrivedCmd);
      std::string message;
      Mode m = f->currentMode(&message);
      stream->decode();
      Element* e = nullptr;
      Arrival a;
      if (!stream->route(e) || !(a.job = dynamic_cast<Job*>(e))) {
        status = 0;
        return;
      }
      a.job->get_ref("FakeSchedd");
      if (peer) {
        a.uid = peer->uid;
        a.authenticated = peer->authenticated;
      }
      status = stream->skiprecord();
      if (status && m == REFUSE_FILES_UNREAD) {
        int two = 2;
        string text = message.c_str();
        status = send_ack(1);
        stream->encode();
        if (status) status = stream->route(two) && stream->route(text) && stream->endofrecord(1);
        // The connection ends with the files unread.
        status = 0;
        std::lock_guard<std::mutex> g(f->lock_);
        f->arrivals_.push_back(a);
        f->arrived_.notify_all();
        return;
      }
      if (status && m == REFUSE_JOB_WITH_MESSAGE) {
        int two = 2;
        string text = message.c_str();
        stream->encode();
        status = stream->route(two) && stream->route(text) && stream->endofrecord(1);
      } else if (status) {
        status = send_ack(m == REFUSE_JOB ? 0 : 1);
      }
      if (status && m != REFUSE_JOB && m != REFUSE_JOB_WITH_MESSAGE) {
        for (int i = 0; status && i < a.job->executables().size(); ++i) {
          std::string bytes;
          stream->decode();
          status = f->receiveFile(*stream, bytes) && stream->skiprecord();
          a.executables.push_back(bytes);
        }
        if (status) {
          stream->decode();
          status = stream->route(a.jcf_flag) && stream->skiprecord();
        }
        if (status && a.jcf_flag) status = f->receiveFile(*stream, a.jcf) && stream->skiprecord();
        a.complete = status;
        if (status && (m == BREAK_KEPT || m == BREAK_DROPPED || m == BREAK_AND_GO)) {
          if (m == BREAK_AND_GO) {
            Thread::BlockingSection wait;
            f->closeListeners();
          }
          std::lock_guard<std::mutex> g(f->lock_);
          if (m == BREAK_KEPT) f->kept_.push_back(a.job->id().c_str());
          f->arrivals_.push_back(a);
          f->arrived_.notify_all();
          status = 0;
          return;
        }
        if (status) {
          if (m == REFUSE_WITH_MESSAGE) {
            int two = 2;
            string text = message.c_str();
            stream->encode();
            status = stream->route(two) && stream->route(text) && stream->endofrecord(1);
          } else {
            status = send_ack(m == REFUSE_FILES ? 0 : 1);
            // An accepted job's conversation ends with the credential
            // exchange.
            if (status && m != REFUSE_FILES) {
              stream->decode();
              status = stream->route(a.exported_creds) && stream->skiprecord();
            }
            if (status && m == ACCEPT) {
              std::lock_guard<std::mutex> g(f->lock_);
              f->kept_.push_back(a.job->id().c_str());
            }
          }
        }
      }
      std::lock_guard<std::mutex> g(f->lock_);
      f->arrivals_.push_back(a);
      f->arrived_.notify_all();
    }
  };

  // The kept jobs among those asked for, each in a record, then the ending
  // integer.
  class QueryJobsIn : public InboundTransAction {
   public:
    void do_command() override {
      FakeSchedd* f = self();
      f->note(QueryJobsCmd);
      auto* q = new QueryParms(CMD_FROM_USER);
      q->get_ref("FakeSchedd");
      stream->decode();
      Element* e = q;
      status = stream->route(e) && stream->skiprecord();
      Query seen;
      seen.flag = q->Flag;
      for (int i = 0; i < q->JobList.size(); ++i) seen.jobs.push_back(q->JobList[i].c_str());
      seen.uid = q->Uid;
      seen.name = q->Name.c_str();
      if (peer) seen.peer_uid = peer->uid;
      q->rel_ref("FakeSchedd");
      std::vector<Job*> answer;
      {
        std::lock_guard<std::mutex> g(f->lock_);
        f->queries_.push_back(seen);
        for (const Arrival& a : f->arrivals_)
          for (const std::string& id : seen.jobs)
            if (a.job->id() == id.c_str() &&
                std::find(f->kept_.begin(), f->kept_.end(), id) != f->kept_.end())
              answer.push_back(a.job);
      }
      if (!status) return;
      // The arrivals hold their jobs until the fake goes.
      for (Job* j : answer) {
        stream->encode();
        Element* je = j;
        if (!(status = stream->route(je) && stream->endofrecord(1))) return;
      }
      stream->encode();
      Element* end = Element::allocate_int(9);
      status = stream->route(end) && stream->endofrecord(1);
      end->deallocate();
    }
  };

  std::string host_;
  int next_;
  std::string dir_;
  int files_ = 0;
  std::mutex lock_;
  std::condition_variable arrived_;
  Mode mode_ = ACCEPT;
  std::string message_;
  std::vector<int> got_;
  std::vector<Arrival> arrivals_;
  std::vector<std::string> kept_;
  std::vector<Query> queries_;
};
