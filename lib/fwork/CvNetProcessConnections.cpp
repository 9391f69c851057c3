// The stream connections of the network process: which connection is
// served on a thread now and which waits for a slot (ConnectionLimiter), the
// preamble, and serving one connection to its end.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <utility>

#include "fwork/CvNetProcess.h"
#include "net/CvSocket.h"
#include "net/Machine.h"
#include "net/NetConnection.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

int CvNetProcess::connectionsWaiting() {
  std::lock_guard<std::mutex> g(conn_lock_);
  return static_cast<int>(waiting_.size());
}

void CvNetProcess::setMaxConnections(int n) {
  std::lock_guard<std::mutex> g(conn_lock_);
  limiter_.setMaxConnections(n);
  take_up_waiting();
}

void CvNetProcess::setQueueTimeout(int ms) {
  std::lock_guard<std::mutex> g(conn_lock_);
  queue_timeout_ = std::chrono::milliseconds(ms);
}

int CvNetProcess::stopConnections(int timeout_ms) {
  Thread::BlockingSection wait;
  // Closed once the lock is given up.
  std::deque<std::unique_ptr<NetConnection>> waiting;
  std::unique_lock<std::mutex> g(conn_lock_);
  stopping_ = true;
  waiting.swap(waiting_);
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  int done = conn_cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return active_.load() == 0; }) ? 1 : 0;
  stopping_ = false;
  return done;
}

void CvNetProcess::accept_handler(CvSocket* sock, void* self) {
  static_cast<CvNetProcess*>(self)->dispatchConnection(sock);
}

void CvNetProcess::dispatchConnection(CvSocket* sock) {
  auto c = std::make_unique<NetConnection>(sock);
  std::lock_guard<std::mutex> g(conn_lock_);
  if (stopping_) return;
  expire_waiting();
  if (limiter_.takeUnidentified(c->address, c->slot))
    start_connection(std::move(c));
  else
    wait_for_slot(std::move(c));
}

void CvSingleNetProcess::dispatchConnection(CvSocket* sock) { serveConnection(sock); }

void CvNetProcess::start_connection(std::unique_ptr<NetConnection> c) {
  // Counted before the thread runs, so the process never goes while a
  // connection thread is about to start.
  active_++;
  ThreadAttrs attrs;
  if (Thread::start(attrs, connection_entry, this, c.get(), 0, "transaction") < 0) {
    limiter_.release(c->slot);
    active_--;
    conn_cv_.notify_all();
    return;
  }
  c.release();
}

void CvNetProcess::wait_for_slot(std::unique_ptr<NetConnection> c) {
  if (stopping_) return;
  const std::string& key = c->introduced ? c->user : c->address;
  int same = 0;
  auto quiet = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    NetConnection& w = **it;
    if (w.introduced != c->introduced || (w.introduced ? w.user : w.address) != key) continue;
    ++same;
    if (!w.introduced && quiet == waiting_.end() && w.silent()) quiet = it;
  }
  bool crowded = waiting_.size() >= static_cast<size_t>(kMaxWaiting / 2);
  // The newcomer may be a daemon of the same host as a peer that fills the
  // queue with connections that say nothing: the oldest of those goes.
  if (crowded && same >= kMaxWaiting / 8 && quiet != waiting_.end()) {
    refuse((*quiet)->address, "it sent nothing while others from its address waited");
    waiting_.erase(quiet);
    --same;
  }
  if (waiting_.size() >= static_cast<size_t>(kMaxWaiting) || (crowded && same >= kMaxWaiting / 8)) {
    refuse(c->address, string::format("%d connections wait for a slot, %d of them from the same %s",
                                      static_cast<int>(waiting_.size()), same,
                                      c->introduced ? "user" : "address"));
    return;
  }
  c->since = std::chrono::steady_clock::now();
  waiting_.push_back(std::move(c));
}

void CvNetProcess::expire_waiting() {
  auto now = std::chrono::steady_clock::now();
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (now - (*it)->since < queue_timeout_) {
      ++it;
      continue;
    }
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - (*it)->since).count();
    refuse((*it)->address, string::format("it waited %d seconds for a slot", static_cast<int>(waited)));
    it = waiting_.erase(it);
  }
}

void CvNetProcess::take_up_waiting() {
  if (stopping_) return;
  expire_waiting();
  // Those whose preamble is in (or read) go first, then those that have sent
  // something, then the silent ones: peers that connect and say nothing, or
  // trickle their preamble byte by byte, cannot hold up the ones behind them.
  enum Rank { ARRIVED, SPOKEN, SILENT };
  if (limiter_.inUse() >= limiter_.maxConnections()) return;
  for (auto& w : waiting_) w->rank = w->introduced || w->preambleArrived() ? ARRIVED : w->silent() ? SILENT : SPOKEN;
  for (Rank pass : {ARRIVED, SPOKEN, SILENT}) {
    for (auto it = waiting_.begin(); it != waiting_.end() && limiter_.inUse() < limiter_.maxConnections();) {
      NetConnection& c = **it;
      if (c.rank > pass) {
        ++it;
        continue;
      }
      bool taken = c.introduced ? limiter_.takeUser(c.user, c.slot) : limiter_.takeUnidentified(c.address, c.slot);
      if (!taken) {
        ++it;
        continue;
      }
      std::unique_ptr<NetConnection> next = std::move(*it);
      it = waiting_.erase(it);
      start_connection(std::move(next));
    }
  }
}

void CvNetProcess::refuse(const std::string& address, const string& why) {
  auto now = std::chrono::steady_clock::now();
  // A flood of connections must not become a flood of log lines.
  if (refusal_logged_ && now - last_refusal_log_ < std::chrono::seconds(10)) {
    ++refusals_unlogged_;
    return;
  }
  string more;
  if (refusals_unlogged_)
    more = string::format(" (%d more closed since the last report)", refusals_unlogged_);
  dprintfx(D_ALWAYS, "%s: closing a connection from %s: %s%s\n", dprintf_command(), address.c_str(), why.c_str(),
           more.c_str());
  refusal_logged_ = true;
  last_refusal_log_ = now;
  refusals_unlogged_ = 0;
}

void CvNetProcess::connection_entry(void* process, void* connection) {
  std::unique_ptr<NetConnection> c(static_cast<NetConnection*>(connection));
  static_cast<CvNetProcess*>(process)->serve(std::move(c), true);
}

Machine* CvNetProcess::peerMachine(const PeerIdentity& id) {
  if (id.authenticated && id.cluster_daemon && !id.host.empty()) return Machine::get_machine(id.host.c_str());
  const char* name = id.address.empty() ? "unknown" : id.address.c_str();
  // The caller adopts the reference.
  return Ref<Machine>(new Machine(name), "CvNetProcess::peerMachine").release();
}

int CvNetProcess::watch_descriptor(int fd) {
  int watch = dup(fd);
  bool stop;
  {
    std::lock_guard<std::mutex> g(conn_lock_);
    if (watch >= 0) open_fds_.push_back(watch);
    stop = stopping_;
  }
  if (stop) ::shutdown(fd, SHUT_RDWR);
  return watch;
}

void CvNetProcess::unwatch_descriptor(int watch) {
  for (size_t i = 0; i < open_fds_.size(); ++i)
    if (open_fds_[i] == watch) {
      open_fds_.erase(open_fds_.begin() + static_cast<long>(i));
      break;
    }
  if (watch >= 0) ::close(watch);
}

void CvNetProcess::serveConnection(CvSocket* sock) { serve(std::make_unique<NetConnection>(sock), false); }

bool CvNetProcess::introduce(NetConnection& c) {
  served_++;
  // The preamble comes at once or not at all, and whole within its time:
  // a peer that trickles it in byte by byte does not keep the thread.
  c.sock->setTimeouts(60000, preamble_timeout_ms_);
  c.sock->setReadDeadline(preamble_timeout_ms_);
  c.stream = std::make_unique<CvStream>(c.sock);
  c.stream->decode();
  int introduced = readPreamble(*c.stream, *c.sock, c.id);
  c.sock->setReadDeadline(0);
  if (!introduced) {
    dprintfx(D_NETWORK, "%s: dropping a connection from %s: no valid preamble\n", dprintf_command(),
             c.id.address.c_str());
    return false;
  }
  // Commands may wait longer.
  c.sock->setTimeouts(60000, idle_timeout_ms_);
  c.introduced = true;
  c.user = ConnectionLimiter::userKey(c.id);
  return true;
}

void CvNetProcess::serve(std::unique_ptr<NetConnection> c, bool limited) {
  int watch = watch_descriptor(c->sock->fd());
  if (!c->introduced) {
    if (!introduce(*c)) return leave(std::move(c), false, watch, limited);
    if (limited) {
      bool kept;
      {
        std::lock_guard<std::mutex> g(conn_lock_);
        kept = limiter_.identify(c->slot, c->id);
        // The preamble slot it gave up may be another's.
        if (kept) take_up_waiting();
      }
      // Over its user's share: it waits, its preamble unanswered, without
      // holding this thread.
      if (!kept) return leave(std::move(c), true, watch, limited);
    }
  }
  CvStream& s = *c->stream;
  if (!answerPreamble(s)) {
    dprintfx(D_NETWORK, "%s: connection from %s closed before the preamble was answered\n", dprintf_command(),
             c->id.address.c_str());
  } else if (validate(s, c->sock)) {
    auto m = Ref<Machine>::adopt(peerMachine(c->id), "CvNetProcess::serveConnection");
    if (m && c->id.version > 0) m->setVersion(c->id.version);
    Thread* self = Thread::getThread();
    if (self) self->remoteMachine(m.get());
    commandLoop(s, m.get(), c->id);
    if (self) self->remoteMachine(nullptr);
  }
  leave(std::move(c), false, watch, limited);
}

void CvNetProcess::leave(std::unique_ptr<NetConnection> c, bool waits, int watch, bool limited) {
  ConnectionLimiter::Slot slot;
  std::swap(slot, c->slot);
  // Closed before the lock is taken.
  if (!waits) c.reset();
  std::lock_guard<std::mutex> g(conn_lock_);
  unwatch_descriptor(watch);
  if (!limited) return;
  limiter_.release(slot);
  if (waits) wait_for_slot(std::move(c));
  take_up_waiting();
  active_--;
  conn_cv_.notify_all();
}
