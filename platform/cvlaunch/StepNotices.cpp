#include "StepNotices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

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
// Connections that have not yet proved their peer, at most.
constexpr size_t kMaxUnproven = 64;

void add_task(std::vector<NodeTasks>& nodes, const std::string& host, int id) {
  for (NodeTasks& n : nodes)
    if (n.host == host) {
      n.task_ids.push_back(id);
      return;
    }
  nodes.push_back(NodeTasks{host, {id}});
}

// One notice from s (decoding): false at the end of the daemon's
// transactions or on a broken one; true with `got` false for a notice
// whose element is no step (still answered).
bool read_notice(CvStream& s, StepNotice& out, bool& got) {
  got = false;
  s.decode();
  int cmd = 0;
  if (!s.route(cmd) || cmd != APIEventCmd) return false;
  string job, sid;
  Element* e = nullptr;
  if (!s.route(job) || !s.route(sid) || !Element::route_decode(s, e) || !e) {
    if (e) release_element(e);
    return false;
  }
  auto* step = dynamic_cast<Step*>(e);
  s.skiprecord();
  if (step) {
    out.job_id = job.c_str();
    out.step_id = sid.c_str();
    out.state = static_cast<int>(step->state());
    out.nodes.clear();
    // An instance without a task id is the step's master task, which no
    // node part runs: its node is named only for the tasks it has.
    for_each_task_instance(step, [&](Node*, Task*, TaskInstance* ti) {
      if (ti->id() >= 0) add_task(out.nodes, ti->machineName().c_str(), ti->id());
      return false;
    });
    got = true;
  }
  release_element(e);
  s.encode();
  int ack = 1;
  return s.route(ack) && s.endofrecord(1);
}
}  // namespace

StepNoticeListener::StepNoticeListener(ThreadStart start_thread) : start_thread_(std::move(start_thread)) {
  if (!start_thread_) start_thread_ = [](std::function<void()> f) { return std::thread(std::move(f)); };
}

StepNoticeListener::~StepNoticeListener() {
  if (acceptor_.joinable()) {
    char c = 0;
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
    acceptor_.join();
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_);
    for (auto& kv : conns_) {
      if (kv.second.fd >= 0) shutdown(kv.second.fd, SHUT_RDWR);
      threads.push_back(std::move(kv.second.thread));
    }
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool StepNoticeListener::open(std::string& why) {
  listener_ = std::make_unique<CvSocket>(AF_INET, SOCK_STREAM);
  if (listener_->listen(0) != 0 || (port_ = listener_->localPort()) <= 0) {
    why = std::string("cannot listen for the step notices: ") + strerror(errno);
    listener_.reset();
    return false;
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    why = std::string("cannot listen for the step notices: ") + strerror(errno);
    listener_.reset();
    return false;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void StepNoticeListener::reapDone() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (!it->second.done) {
      ++it;
      continue;
    }
    // Its thread is past its last use of the listener: joining is quick.
    it->second.thread.join();
    it = conns_.erase(it);
  }
}

void StepNoticeListener::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listener_->fd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[1].revents) return;
    CvSocket* sock = listener_->accept();
    if (!sock) continue;
    sock->setTimeouts(kReadTimeoutMs, kReadTimeoutMs);
    auto* s = new CvStream(sock);
    std::lock_guard<std::mutex> g(m_);
    reapDone();
    size_t unproven = 0;
    for (auto& kv : conns_)
      if (!kv.second.proven && kv.second.fd >= 0) ++unproven;
    if (unproven >= kMaxUnproven)
      for (auto& kv : conns_)
        if (!kv.second.proven && kv.second.fd >= 0) {
          shutdown(kv.second.fd, SHUT_RDWR);
          break;
        }
    uint64_t key = next_key_++;
    Conn& c = conns_[key];
    c.fd = sock->fd();
    try {
      c.thread = start_thread_([this, key, s, sock] { serve(key, s, sock); });
    } catch (const std::exception&) {
      // No thread for it (the user's process limit, say): this connection
      // is closed unserved, the others go on.
      conns_.erase(key);
      delete s;
    }
  }
}

void StepNoticeListener::serve(uint64_t key, CvStream* s, CvSocket* sock) {
  s->decode();
  PeerIdentity id;
  bool heard = readPreamble(*s, *sock, id) && id.cluster_daemon;
  if (heard) {
    int version = CV_PROTOCOL_VERSION;
    s->encode();
    heard = s->route(version) && s->endofrecord(1);
  }
  if (heard) {
    {
      std::lock_guard<std::mutex> g(m_);
      conns_[key].proven = true;
    }
    StepNotice notice;
    bool got = false;
    while (read_notice(*s, notice, got)) {
      if (!got) continue;
      std::lock_guard<std::mutex> g(m_);
      notices_.push_back(std::move(notice));
      arrived_.notify_all();
    }
  }
  {
    // Off the list of open sockets before the socket closes, so that no
    // shutdown ever meets a reused descriptor.
    std::lock_guard<std::mutex> g(m_);
    conns_[key].fd = -1;
  }
  delete s;
  std::lock_guard<std::mutex> g(m_);
  conns_[key].done = true;
}

bool StepNoticeListener::next(StepNotice& out, int timeout_ms, std::string& why) {
  if (!listener_) {
    why = "not listening";
    return false;
  }
  std::unique_lock<std::mutex> g(m_);
  auto ready = [this] { return !notices_.empty(); };
  if (timeout_ms < 0) {
    arrived_.wait(g, ready);
  } else if (!arrived_.wait_for(g, std::chrono::milliseconds(timeout_ms), ready)) {
    why = "no step notice came in time";
    return false;
  }
  out = std::move(notices_.front());
  notices_.pop_front();
  return true;
}
