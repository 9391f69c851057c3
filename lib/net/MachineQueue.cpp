/*
 * Sends queued transactions to one address over a connection opened on demand and kept until the
 * list runs empty or a send fails. enQueue appends and, when no worker runs, starts a thread; its
 * loop takes the head, connects, executes it, then drops it or waits to retry. m_ guards the list,
 * the address and the state flags, but is released while connecting and sending, so the head must
 * be looked up again afterwards. The open stream belongs to the running worker. The list holds a
 * reference on each queued transaction, and the worker holds one on the queue.
 */
#include "net/MachineQueue.h"

#include <cerrno>
#include <chrono>
#include <vector>
#include <cstring>
#include <cstdlib>
#include <sys/socket.h>

#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "thread/Thread.h"
#include "util/Debug.h"

MachineQueue::MachineQueue(const char* host, int port, SocketType type, SocketFamily family)
    : family_(family), host_(host), port_(port), type_(type), eot_(new EOTCmd(type), nullptr) {
  dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", __PRETTY_FUNCTION__,
           static_cast<void*>(eot_.get()), eot_->display_ref());
  // The creator owns this first reference. No thread runs until the first enQueue.
  int n = ++ref_count_;
  dprintfx(D_REFCOUNT, "%s: Machine Queue %s reference count incremented to %d\n", __PRETTY_FUNCTION__,
           identify().c_str(), n);
  initQueue();
}

MachineQueue::MachineQueue(const char* path, SocketType type)
    : family_(AfUnix), path_(path), port_(0), type_(type), eot_(new EOTCmd(type), nullptr) {
  ++ref_count_;
  initQueue();
}

MachineQueue::~MachineQueue() {
  // The worker holds a reference while it runs, so when rel_ref leads here no worker uses the list
  // any more and m_ is not needed. This may be the worker's own thread, releasing the last
  // reference.
  for (;;) {
    OutboundTransAction* t = list_.delete_first();
    if (!t) break;
    t->dequeued();
    t->rel_ref(nullptr);
  }
  close_stream();
  if (eot_) {
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", __PRETTY_FUNCTION__,
             static_cast<void*>(eot_.get()), eot_->display_ref() - 1);
    eot_.reset();
  }
  timer_.cancel();
  machine_.reset();
}

int MachineQueue::get_ref() {
  int n = ++ref_count_;
  dprintfx(D_REFCOUNT, "%s: Machine Queue %s reference count incremented to %d\n", __PRETTY_FUNCTION__,
           identify().c_str(), n);
  return n;
}

int MachineQueue::rel_ref() {
  // Traced before the decrement, because afterwards another holder may delete the queue.
  // identify() locks m_, so the caller must not hold it.
  dprintfx(D_REFCOUNT, "%s: Machine Queue %s reference count decremented to %d\n", __PRETTY_FUNCTION__,
           identify().c_str(), ref_count_ - 1);
  int n = --ref_count_;
  if (n < 0) abort();
  if (n == 0) delete this;
  return n;
}

string MachineQueue::identify() const {
  // setQueueParameters may change the address while a worker traces.
  std::lock_guard<std::mutex> g(m_);
  if (family_ == AfInet || family_ == AfInet6) return string("port ") + string(port_);
  return string("path ") + path_;
}

void MachineQueue::initQueue() {}

int MachineQueue::enQueue(OutboundTransAction* t) {
  if (!t) return 0;
  bool start = false;
  {
    std::lock_guard<std::mutex> g(m_);
    // Answers 0 without taking a reference, so a refused transaction is still entirely the
    // caller's; 1 means it was queued.
    if (stopping_) return 0;
    // The queue's reference, released by drop().
    t->get_ref(nullptr);
    list_.insert_last(t);
    t->enqueued(this);
    if (machine_) t->setDestination(machine_.get());
    if (!running_) {
      // Set in the same hold of m_ as the insert, so of two concurrent callers only one starts a
      // worker.
      running_ = true;
      start = true;
    }
    cv_.notify_all();
  }
  if (start) {
    Ref<MachineQueue> worker_ref(this, nullptr);  // the worker's own, adopted by work()
    ThreadAttrs attrs;
    if (Thread::start(attrs, worker_entry, this, 0, "MachineQueue worker") < 0) {
      {
        std::lock_guard<std::mutex> g(m_);
        // The transaction stays queued although no worker runs; clearing the flag lets the next
        // enQueue try to start one again.
        running_ = false;
        cv_.notify_all();
      }
      return 1;
    }
    (void)worker_ref.release();
  }
  return 1;
}

void MachineQueue::setQueueParameters(const char* host, int port, SocketFamily family, SocketType type) {
  std::lock_guard<std::mutex> g(m_);
  host_ = host;
  port_ = port;
  family_ = family;
  type_ = type;
}

void MachineQueue::unBlockQueue(Machine*) {
  std::lock_guard<std::mutex> g(m_);
  // The worker clears this flag as it begins a retry wait, so the call shortens a wait in progress
  // and does not carry over to the next.
  unblock_ = true;
  cv_.notify_all();
}

int MachineQueue::drainQueue(int timeout_ms) {
  Thread::BlockingSection wait;
  std::unique_lock<std::mutex> g(m_);
  // An empty list is not enough: the worker takes the last transaction off before it has ended the
  // stream, and clears running_ only after that.
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return list_.size() == 0 && !running_; })
             ? 1
             : 0;
}

void MachineQueue::purgeQueue() {
  UiList<OutboundTransAction> dropped;
  {
    std::lock_guard<std::mutex> g(m_);
    // A transaction being sent stays: the worker finishes it.
    UiList<OutboundTransAction>::cursor_t c = nullptr;
    OutboundTransAction* t;
    bool first = true;
    while ((t = list_.next(c)) != nullptr) {
      // With A, B and C queued and A being sent, B and C go and A stays. When busy_ is false, as
      // during a connect or a retry wait, A goes too.
      if (first && busy_) {
        first = false;
        continue;
      }
      first = false;
      list_.delete_next(c);
      dropped.insert_last(t);
    }
    cv_.notify_all();
  }
  // dequeued() and purge() run without m_, so they may call back into the queue.
  while (OutboundTransAction* t = dropped.delete_first()) {
    t->dequeued();
    t->purge();
    t->rel_ref(nullptr);
  }
}

void MachineQueue::shutdown() {
  {
    std::lock_guard<std::mutex> g(m_);
    // Nothing here clears this flag, so the queue accepts no more work. The call does not wait for
    // the worker; drainQueue does.
    stopping_ = true;
    unblock_ = true;
    cv_.notify_all();
  }
  purgeQueue();
}

int MachineQueue::queued() {
  std::lock_guard<std::mutex> g(m_);
  return list_.size();
}

void MachineQueue::setMachine(Machine* m) {
  Ref<Machine> held(m, "MachineQueue");
  {
    std::lock_guard<std::mutex> g(m_);
    // The swap leaves the old machine in held, whose reference goes only after m_ is released, as
    // that release may delete the machine.
    machine_.swap(held);
  }
}

void MachineQueue::setRetryDelay(int first_ms, int max_ms) {
  std::lock_guard<std::mutex> g(m_);
  first_delay_ms_ = first_ms;
  // The limit is never below the first delay: 500 and 100 give 500 for both.
  max_delay_ms_ = max_ms < first_ms ? first_ms : max_ms;
}

CvStream* MachineQueue::openStream() {
  string host, path;
  int port;
  SocketFamily family;
  SocketType type;
  {
    std::lock_guard<std::mutex> g(m_);
    // Copied because connecting can take up to the time-out and must not hold m_. An address
    // changed meanwhile applies from the next connection on.
    host = host_;
    path = path_;
    port = port_;
    family = family_;
    type = type_;
  }
  int af = family == AfUnix ? AF_UNIX : (family == AfInet6 ? AF_INET6 : AF_INET);
  int st = type == SockDgram ? SOCK_DGRAM : SOCK_STREAM;
  auto* sock = new CvSocket(af, st);
  int rc = af == AF_UNIX ? sock->connectUnix(path.c_str(), connect_timeout_ms_)
                         : sock->connect(host.c_str(), port, connect_timeout_ms_);
  if (rc < 0) {
    dprintfx(D_NETWORK, "%s: cannot connect to %s %s: %s\n", dprintf_command(),
             af == AF_UNIX ? path.c_str() : host.c_str(), identify().c_str(), strerror(errno));
    delete sock;
    return nullptr;
  }
  // A peer that stops reading must not hold the worker for ever.
  sock->setTimeouts(60000, 60000);
  // From here the stream owns the socket, so the failure paths below delete only the stream.
  auto* s = new CvStream(sock);
  s->encode();
  // A datagram carries the preamble and the transaction together, so the
  // preamble record is only marked, not flushed.
  if (!writePreamble(*s, CV_PROTOCOL_VERSION, local_host_name().c_str(), type != SockDgram)) {
    delete s;
    return nullptr;
  }
  if (type == SockDgram) return s;
  // A stream peer answers with the version it speaks.
  s->decode();
  int version = -1;
  if (!s->route(version) || !s->skiprecord()) {
    dprintfx(D_NETWORK, "%s: %s %s did not answer the connection preamble\n", dprintf_command(),
             af == AF_UNIX ? path.c_str() : host.c_str(), identify().c_str());
    delete s;
    return nullptr;
  }
  {
    Ref<Machine> m;
    {
      std::lock_guard<std::mutex> g(m_);
      m = Ref<Machine>(machine_.get(), "MachineQueue::openStream");
    }
    // setVersion takes the machine's protocol lock and calls a virtual method, so it runs on a
    // held reference after m_ is released. An answer of 0 or less leaves the known version alone.
    if (m && version > 0) m->setVersion(version);
  }
  // The transactions on this stream may shape what they write by the
  // version the peer speaks.
  if (version > 0) s->setCommonVersion(version);
  s->encode();
  return s;
}

void MachineQueue::close_stream() {
  delete stream_;
  stream_ = nullptr;
}

void MachineQueue::drop(OutboundTransAction* t) {
  t->dequeued();
  t->rel_ref(nullptr);
}

bool MachineQueue::failAllQueued() {
  // These references keep the transactions alive to the end of the method; leaving and removed
  // hold bare pointers. reInit is called without m_, so a purge may run in between.
  std::vector<Ref<OutboundTransAction>> queued;
  std::vector<std::pair<OutboundTransAction*, int>> leaving;
  {
    Ref<Machine> machine;
    {
      std::lock_guard<std::mutex> g(m_);
      machine = Ref<Machine>(machine_.get(), "MachineQueue worker");
      UiList<OutboundTransAction>::cursor_t c = nullptr;
      for (OutboundTransAction* t = list_.next(c); t; t = list_.next(c)) queued.emplace_back(t, nullptr);
    }
    for (Ref<OutboundTransAction>& t : queued) {
      if (machine) machine->transactionCounter().incrData(TransActionCounter::FAILED_OUT_TRANSACTIONS);
      int answer = t->reInit(++t->failedTries);
      if (answer != OutboundTransAction::RETRY) leaving.emplace_back(t.get(), answer);
    }
  }
  bool remain;
  std::vector<std::pair<OutboundTransAction*, int>> removed;
  {
    std::lock_guard<std::mutex> g(m_);
    // A purge meanwhile may have taken some already; only what is still
    // queued is the queue's to drop.
    for (auto& l : leaving) {
      UiList<OutboundTransAction>::cursor_t c = nullptr;
      if (list_.delete_elem(l.first, c)) removed.push_back(l);
    }
    // Transactions queued since the snapshot count as well. True tells the worker to wait and
    // retry, false to go straight back to its loop.
    remain = list_.size() > 0 && !stopping_;
  }
  for (auto& l : removed) {
    if (l.second == OutboundTransAction::REMOVE) l.first->purge();
    drop(l.first);
  }
  for (Ref<OutboundTransAction>& t : queued) t.reset();
  return remain;
}

void MachineQueue::worker_entry(void* self) { static_cast<MachineQueue*>(self)->work(); }

void MachineQueue::work() {
  // The reference enQueue took for this worker; it goes when the worker ends.
  Ref<MachineQueue> worker_ref = Ref<MachineQueue>::adopt(this, nullptr);
  int delay = 0;
  Ref<Machine> machine;
  CvStream* leaving = nullptr;
  for (;;) {
    OutboundTransAction* t = nullptr;
    {
      std::unique_lock<std::mutex> g(m_);
      UiList<OutboundTransAction>::cursor_t head = nullptr;
      t = list_.next(head);
      // Deciding to end and clearing running_ share one hold of m_ with the look at the list: a
      // new transaction is either seen here or makes enQueue start another worker.
      if (!t || stopping_) {
        // The stream is given up with running_: the worker that the next
        // enQueue starts opens its own and never meets this one's.
        leaving = stream_;
        stream_ = nullptr;
        running_ = false;
        busy_ = false;
        cv_.notify_all();
        break;
      }
      machine = Ref<Machine>(machine_.get(), "MachineQueue worker");
    }
    bool sent = false;
    // Until it is being sent, the head is not the worker's: a purge while the
    // connection is made drops it like any other.
    if (!stream_) {
      stream_ = openStream();
      ++connections_;
      if (machine) machine->transactionCounter().incrData(TransActionCounter::TOTAL_CONNECTIONS);
      if (!stream_ && machine) machine->transactionCounter().incrData(TransActionCounter::FAILED_CONNECTIONS);
    }
    if (!stream_) {
      // The peer cannot be reached: every transaction queued has failed this
      // try, not only the first, so those that give up on a failure leave
      // now instead of waiting behind one that retries.
      machine.reset();
      if (!failAllQueued()) {
        delay = 0;
        continue;
      }
      std::unique_lock<std::mutex> g(m_);
      delay = delay ? (delay * 2 > max_delay_ms_ ? max_delay_ms_ : delay * 2) : first_delay_ms_;
      unblock_ = false;
      cv_.wait_for(g, std::chrono::milliseconds(delay), [this] { return unblock_ || stopping_; });
      cv_.notify_all();
      continue;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      UiList<OutboundTransAction>::cursor_t head = nullptr;
      t = stopping_ ? nullptr : list_.next(head);
      // From here purgeQueue spares the head. The worker has no reference of its own on it and
      // relies on the queue's until it is dropped.
      busy_ = t != nullptr;
    }
    if (!t) {
      // Purged while the connection was made: nothing to send on it.
      machine.reset();
      eot_->executeCommand(stream_);
      Thread::loseControl();
      close_stream();
      continue;
    }
    {
      if (machine) machine->transactionCounter().incrData(TransActionCounter::TOTAL_OUT_TRANSACTIONS);
      Thread* self = Thread::getThread();
      // While the transaction runs, calling_peer_version() on this thread answers for this
      // machine. It is cleared before the worker gives up its reference.
      if (self) self->remoteMachine(machine.get());
      int ok = t->executeCommand(stream_);
      Thread::loseControl();
      if (self) self->remoteMachine(nullptr);
      sent = ok != 0 && stream_->fileDesc() != nullptr;
      // The stream may have stopped in the middle of a transaction, so a retry starts on a new
      // connection.
      if (!sent) close_stream();
    }
    int answer = OutboundTransAction::DEQUEUE;
    if (sent) {
      delay = 0;
    } else {
      if (machine) machine->transactionCounter().incrData(TransActionCounter::FAILED_OUT_TRANSACTIONS);
      answer = t->reInit(++t->failedTries);
    }
    machine.reset();
    bool again = false;
    {
      std::unique_lock<std::mutex> g(m_);
      busy_ = false;
      // A failed transaction that asks for RETRY stays at the head, except when the queue is
      // stopping.
      if (sent || answer != OutboundTransAction::RETRY || stopping_) {
        UiList<OutboundTransAction>::cursor_t c = nullptr;
        list_.delete_elem(t, c);
        delay = 0;
      } else {
        // During this wait busy_ is false and a purge may release t, so t must not be touched
        // again on this path.
        again = true;
        // With a first delay of 100 and a limit of 350 the waits are 100, 200, 350 and 350 ms; a
        // successful send starts again at 100.
        delay = delay ? (delay * 2 > max_delay_ms_ ? max_delay_ms_ : delay * 2) : first_delay_ms_;
        unblock_ = false;
        cv_.wait_for(g, std::chrono::milliseconds(delay), [this] { return unblock_ || stopping_; });
      }
      cv_.notify_all();
    }
    if (!again) {
      if (!sent && answer == OutboundTransAction::REMOVE) t->purge();
      drop(t);
    }
    bool empty;
    {
      std::lock_guard<std::mutex> g(m_);
      // Read afresh, since transactions may have arrived during the send; they reuse the open
      // stream. One that arrives after this check gets a new connection on the next pass.
      empty = list_.size() == 0;
    }
    if (empty && stream_) {
      eot_->executeCommand(stream_);
      Thread::loseControl();
      close_stream();
    }
  }
  // Not null when a purge or a shutdown ended the loop with the stream still open. worker_ref goes
  // after this and may delete the queue.
  delete leaving;
}
