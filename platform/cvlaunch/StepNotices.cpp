#include "StepNotices.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "fwork/AllCommands.h"
#include "job/Step.h"
#include "job/StepWalk.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "util/String.h"

namespace {
constexpr int kReadTimeoutMs = 30000;

void add_task(std::vector<NodeTasks>& nodes, const std::string& host, int id) {
  for (NodeTasks& n : nodes)
    if (n.host == host) {
      n.task_ids.push_back(id);
      return;
    }
  nodes.push_back(NodeTasks{host, {id}});
}
}  // namespace

StepNoticeListener::StepNoticeListener() = default;

StepNoticeListener::~StepNoticeListener() { drop(); }

void StepNoticeListener::drop() {
  delete conn_;
  conn_ = nullptr;
}

bool StepNoticeListener::open(std::string& why) {
  listener_ = std::make_unique<CvSocket>(AF_INET, SOCK_STREAM);
  if (listener_->listen(0) != 0 || (port_ = listener_->localPort()) <= 0) {
    why = std::string("cannot listen for the step notices: ") + strerror(errno);
    listener_.reset();
    return false;
  }
  return true;
}

bool StepNoticeListener::accept(int timeout_ms, std::string& why) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        why = "no step notice came in time";
        return false;
      }
      wait = static_cast<int>(left);
    }
    pollfd p{listener_->fd(), POLLIN, 0};
    int n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot wait for the step notices: ") + strerror(errno);
      return false;
    }
    if (n == 0) continue;
    CvSocket* sock = listener_->accept();
    if (!sock) continue;
    sock->setTimeouts(kReadTimeoutMs, kReadTimeoutMs);
    auto* s = new CvStream(sock);
    s->decode();
    PeerIdentity id;
    bool heard = readPreamble(*s, *sock, id) && id.cluster_daemon;
    int version = CV_PROTOCOL_VERSION;
    if (heard) {
      s->encode();
      heard = s->route(version) && s->endofrecord(1);
    }
    if (!heard) {
      delete s;
      continue;
    }
    conn_ = s;
    return true;
  }
}

bool StepNoticeListener::next(StepNotice& out, int timeout_ms, std::string& why) {
  if (!listener_) {
    why = "not listening";
    return false;
  }
  for (;;) {
    if (!conn_ && !accept(timeout_ms, why)) return false;
    conn_->decode();
    int cmd = 0;
    if (!conn_->route(cmd) || cmd != APIEventCmd) {
      // The end of the daemon's transactions, or one not meant for here.
      drop();
      continue;
    }
    string job, sid;
    Element* e = nullptr;
    if (!conn_->route(job) || !conn_->route(sid) || !Element::route_decode(*conn_, e) || !e) {
      if (e) release_element(e);
      drop();
      continue;
    }
    auto* step = dynamic_cast<Step*>(e);
    conn_->skiprecord();
    StepNotice notice;
    notice.job_id = job.c_str();
    notice.step_id = sid.c_str();
    if (step) {
      notice.state = static_cast<int>(step->state());
      int index = 0;
      for_each_task_instance(step, [&](Node*, Task*, TaskInstance* ti) {
        add_task(notice.nodes, ti->machineName().c_str(), ti->id() >= 0 ? ti->id() : index);
        ++index;
        return false;
      });
    }
    release_element(e);
    conn_->encode();
    int ack = 1;
    if (!conn_->route(ack) || !conn_->endofrecord(1)) drop();
    if (!step) continue;
    out = std::move(notice);
    return true;
  }
}
