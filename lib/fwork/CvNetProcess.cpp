/*
 * Opens a daemon's listen sockets, runs the commands that arrive and routes signals to the process
 * object. The open functions bind a socket, start its thread and pass it to keepListener, which
 * owns it from then on. A datagram is wrapped as a stream and given to commandLoop, which looks up
 * each number in commandTable and runs it under the shared Configuration lock. initialize must
 * come before any input, since without a table every number is refused. Listener threads and
 * shutdown meet through listeners_lock_ and listening_ended_, signal handlers and shutdown through
 * theCvNetProcess and a running count.
 */
#include "fwork/CvNetProcess.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "fwork/InboundTransAction.h"
#include "net/InetListenInfo.h"
#include "net/Listener.h"
#include "net/Machine.h"
#include "net/NetConnection.h"
#include "net/PeerIdentity.h"
#include "net/UnixListenInfo.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

CvNetProcess* CvNetProcess::theCvNetProcess = nullptr;

namespace {
// Carries two pointers through the single argument of a thread start. It is freed by dgram_entry,
// or by openDatagramListener when the thread could not be started.
struct DgramJob {
  CvNetProcess* process;
  ListenInfo* info;
};

// Handlers running now. A handler counts itself before it reads the process
// pointer and endSignalHandling clears the pointer before it waits for the
// count to fall to 0 (both sequentially consistent), so a handler either
// sees no process or is waited for.
std::atomic<int> g_handlers_running{0};

// Counts in a destructor so that the early return in on_signal is counted down too.
struct HandlerCount {
  HandlerCount() { g_handlers_running.fetch_add(1); }
  ~HandlerCount() { g_handlers_running.fetch_sub(1); }
};

void on_signal(int sig) {
  HandlerCount running;
  // The signal thread may read it while the process object goes.
  CvNetProcess* p = __atomic_load_n(&CvNetProcess::theCvNetProcess, __ATOMIC_SEQ_CST);
  if (!p) return;
  switch (sig) {
    case SIGQUIT: p->handleSigquit(); break;
    case SIGINT: p->handleSigint(); break;
    case SIGTERM: p->handleSigterm(); break;
    case SIGHUP: p->handleSighup(); break;
    case SIGTSTP: p->handleSigtstp(); break;
    case SIGUSR1: p->handleSigusr1(); break;
    case SIGUSR2: p->handleSigusr2(); break;
    case SIGCONT: p->handleSigcont(); break;
    default: break;
  }
}
}  // namespace

// The first object made becomes the process; a later one does not replace it.
CvNetProcess::CvNetProcess() {
  if (!theCvNetProcess) theCvNetProcess = this;
}

CvNetProcess::~CvNetProcess() {
  managers_.shutdown();
  // Listeners go before the wait for connections, since one still accepting could keep adding
  // threads to wait for.
  closeListeners();
  // Nothing of the process may go while a connection thread still runs.
  while (!stopConnections(30000))
    dprintfx(D_ALWAYS, "%s: still waiting for %d connection threads to end\n", dprintf_command(), active_.load());
  delete commandTable;
  // The exchange needs a variable for the expected value. It clears the pointer only if it still
  // names this object, so destroying another one leaves the registered process in place.
  CvNetProcess* self = this;
  __atomic_compare_exchange_n(&theCvNetProcess, &self, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void CvNetProcess::initialize(int argc, char** argv) {
  if (argc > 0 && argv && argv[0]) set_dprintf_command(argv[0]);
  // An existing table is kept with its entries; a new one accepts numbers from 0 to EndOfCommands
  // - 1.
  if (!commandTable) commandTable = new CommandTable(EndOfCommands);
}

// Must not be called from a signal handler: that handler's own HandlerCount would keep the count
// above 0 and the loop would never end. Afterwards new ConfigHold objects find no process and hold
// nothing.
void CvNetProcess::endSignalHandling() {
  CvNetProcess* self = this;
  __atomic_compare_exchange_n(&theCvNetProcess, &self, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  for (int waited_ms = 0; g_handlers_running.load() > 0; ++waited_ms) {
    // Each round sleeps 1 ms, so the message comes about every 30 seconds, and not in the first
    // round.
    if (waited_ms > 0 && waited_ms % 30000 == 0)
      dprintfx(D_ALWAYS, "%s: still waiting for a signal handler to end\n", dprintf_command());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CvNetProcess::set_sigs() {
  // Writes to a vanished peer fail with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGUSR1, SIGUSR2, SIGCONT})
    Thread::register_signal_handler(sig, on_signal);
}

// A port of 0 or less, or an empty path, means that kind of listener is not opened. The open
// functions answer the port on success, which handleOpenReturn would take for a failure, so the
// result is first reduced to 0 or -1.
void CvNetProcess::startThreads() {
  // Once an open failed and the process is ending, the rest are not tried.
  if (int port = netprocessStreamPort(); port > 0) handleOpenReturn(openStreamListener(port) < 0 ? -1 : 0);
  if (shutdownRequested()) return;
  if (int port = netprocessDgramPort(); port > 0) handleOpenReturn(openDatagramListener(port) < 0 ? -1 : 0);
  if (shutdownRequested()) return;
  if (const char* path = netprocessUnixPath(); path && *path) handleOpenReturn(openUnixListener(path) < 0 ? -1 : 0);
}

void CvNetProcess::handleOpenReturn(int rc) {
  if (rc == 0) return;
  dprintfx(D_ALWAYS, "%s: a listen socket could not be opened; exiting.\n", myName());
  // This is the member exit, which wakes the listeners already opened; startThreads checks
  // shutdownRequested() after it returns.
  exit(1);
}

void CvNetProcess::waitForListenSockets() {
  std::vector<ListenInfo*> all;
  {
    // Only the copy is made under the lock. Waiting with it held would block wakeUpListenSockets,
    // the very call that ends the wait.
    std::lock_guard<std::mutex> g(listeners_lock_);
    all = listeners_;
  }
  for (ListenInfo* l : all) l->waitTillInactive(-1);
}

void CvNetProcess::wakeUpListenSockets() {
  std::lock_guard<std::mutex> g(listeners_lock_);
  // Set under the same lock as the list: a listener opened at the same time is either in the list
  // and woken below, or finds the flag in keepListener and is closed there.
  listening_ended_ = true;
  for (ListenInfo* l : listeners_) l->wakeUpListenThread();
}

void CvNetProcess::exit(int rc) {
  wakeUpListenSockets();
  NetProcess::exit(rc);
}

const string& CvNetProcess::commDirectory() {
  std::lock_guard<std::mutex> g(comm_lock_);
  // Looked up again on each call while empty; once a value is found it is kept, so a later
  // configuration change does not alter it here.
  if (comm_directory_.empty() && CvConfig::this_cluster)
    comm_directory_ = CvConfig::this_cluster->get_string(CV_VarCommDirectory);
  return comm_directory_;
}

void CvNetProcess::init_queues() {
  managers_.configure(CvConfig::this_cluster);
}

void CvNetProcess::reset_cm_queues(const string& newcm) {
  managers_.resetCentralManager(newcm);
}

int CvNetProcess::queueNegotiator(OutboundTransAction* t) {
  return managers_.queueCentralManager(t);
}

// Shares the central manager's queue with queueNegotiator.
int CvNetProcess::queueCollector(OutboundTransAction* t) {
  return managers_.queueCentralManager(t);
}

int CvNetProcess::queueResourceManager(OutboundTransAction* t) {
  return managers_.queueResourceManager(t);
}

int CvNetProcess::queueStreamMaster(OutboundTransAction* t) {
  return managers_.queueStreamMaster(t);
}

int CvNetProcess::openStreamListener(int port, const char* address) {
  auto* info = new InetListenInfo(port, nullptr, "stream");
  if (address) info->setAddress(address);
  if (info->open() < 0) {
    dprintfx(D_ALWAYS, "%s: cannot listen on port %d: %s\n", dprintf_command(), port, strerror(errno));
    delete info;
    return -1;
  }
  // Until keepListener takes it, info belongs to this function, so each failure deletes it.
  if (Listener::start(info, accept_handler, this, "stream listener") < 0) {
    delete info;
    return -1;
  }
  return keepListener(info, info->port());
}

int CvNetProcess::openUnixListener(const char* path) {
  auto* info = new UnixListenInfo(path, "unix");
  if (info->open() < 0) {
    dprintfx(D_ALWAYS, "%s: cannot listen on %s: %s\n", dprintf_command(), path, strerror(errno));
    delete info;
    return -1;
  }
  if (Listener::start(info, accept_handler, this, "unix listener") < 0) {
    delete info;
    return -1;
  }
  // A path has no port to report, so success is 0.
  return keepListener(info, 0);
}

int CvNetProcess::openDatagramListener(int port, const char* address) {
  auto* info = new InetListenInfo(port, nullptr, "datagram");
  info->setType(SOCK_DGRAM);
  if (address) info->setAddress(address);
  if (info->open() < 0) {
    dprintfx(D_ALWAYS, "%s: cannot receive datagrams on port %d: %s\n", dprintf_command(), port, strerror(errno));
    delete info;
    return -1;
  }
  // Marks the listener active before its thread exists, so the failure path below must call
  // threadEnded() in the place of the thread that never ran.
  if (info->activate() < 0) {
    delete info;
    return -1;
  }
  auto* job = new DgramJob{this, info};
  ThreadAttrs attrs;
  if (Thread::start(attrs, dgram_entry, job, 0, "datagram listener") < 0) {
    delete job;
    info->threadEnded();
    delete info;
    return -1;
  }
  return keepListener(info, info->port());
}

// Takes ownership of a listener whose thread is already running. If listening has ended meanwhile,
// it is stopped and deleted here, yet the caller still gets the success answer, so a shutdown is
// not reported as a failed open. The answer is worked out before the call, so deleting info does
// not affect it.
int CvNetProcess::keepListener(ListenInfo* info, int answer) {
  {
    std::lock_guard<std::mutex> g(listeners_lock_);
    if (!listening_ended_) {
      listeners_.push_back(info);
      return answer;
    }
  }
  // Reached with the lock released, so the wait for the thread holds up nobody who needs the list.
  info->wakeUpListenThread();
  info->waitTillInactive(10000);
  delete info;
  return answer;
}

void CvNetProcess::closeListeners() {
  std::vector<ListenInfo*> all;
  {
    std::lock_guard<std::mutex> g(listeners_lock_);
    // Emptying the list under the lock lets the waits below run without it, and a second call
    // finds nothing left to delete.
    all.swap(listeners_);
  }
  for (ListenInfo* l : all) {
    l->wakeUpListenThread();
    l->waitTillInactive(10000);
    delete l;
  }
}

int CvNetProcess::spokenVersion() {
  return CV_PROTOCOL_VERSION;
}

int CvNetProcess::answerPreamble(CvStream& s) {
  // The connecting side learns the version this process speaks before it
  // writes its first object, so it never has to guess an older form.
  s.encode();
  int v = spokenVersion();
  int ok = s.route(v) && s.endofrecord(1);
  // The stream goes back to reading even when the write failed; only ok reports that.
  s.decode();
  return ok;
}

// Runs commands until the stream fails, EOCMD arrives, a number is refused or a transaction fails.
// The identity is published by address for CommandDriver to pick up, so id must outlive the loop.
void CvNetProcess::commandLoop(CvStream& s, Machine* m, const PeerIdentity& id) {
  set_current_peer_identity(&id);
  // Each transaction reads its record to the end (and skips what it does
  // not read), so the next command number starts the next record.
  for (;;) {
    // Needed in every round, because the previous transaction may have left the stream writing its
    // answer.
    s.decode();
    int cmd = 0;
    if (!s.route(cmd)) break;
    if (cmd == EOCMD) break;
    if (!commandTable || !commandTable->is_valid(cmd)) {
      dprintfx(D_ALWAYS, "%s: refusing unknown transaction %d from %s\n", dprintf_command(), cmd,
               m ? m->name() : id.address.c_str());
      break;
    }
    if (!commandAllowed(cmd, s)) {
      dprintfx(D_ALWAYS, "%s: refusing transaction %d from %s on this connection\n", dprintf_command(), cmd,
               m ? m->name() : id.address.c_str());
      break;
    }
    // The number has passed is_valid, so it is not negative and the cast does not wrap; the mask
    // keeps its low 24 bits.
    s.routeFlag(static_cast<unsigned>(cmd) & 0x00FFFFFFu);
    // Held only while a command runs. Waiting for the next number happens without it, so an idle
    // connection does not hold up a reconfiguration. ConfigGivenUp and ConfigTradedForWrite inside
    // a transaction count on this shared hold and restore it before the unlock.
    configLock.lockConfigRead(__PRETTY_FUNCTION__);
    // Drops any refusal noted earlier, so the check after the command sees only its own.
    take_refused_transaction();
    // CommandDriver answers 1 for success with the connection still there and 0 otherwise; 0 or
    // less ends the loop.
    int rc = commandTable->execute(cmd, s, m, nullptr);
    configLock.unlockConfig(__PRETTY_FUNCTION__);
    Thread::loseControl();
    // A refused transaction left its record unread: the connection cannot
    // go on in step.
    if (rc <= 0 || take_refused_transaction()) break;
  }
  // The identity belongs to the caller and may go once this returns, so the pointer to it must not
  // stay behind.
  set_current_peer_identity(nullptr);
}

void CvNetProcess::dgram_entry(void* arg) {
  auto* job = static_cast<DgramJob*>(arg);
  CvNetProcess* p = job->process;
  ListenInfo* info = job->info;
  delete job;
  p->dgram_loop(info);
}

// Serves datagrams one after another on this thread, so a long command delays the next datagram.
void CvNetProcess::dgram_loop(ListenInfo* info) {
  info->setThreadId();
  // Large enough for the biggest UDP payload, so a datagram is not cut off.
  std::vector<char> buf(65536);
  while (info->markWaiting()) {
    int ready = info->waitForInput(-1);
    // A listener that may no longer become busy ends the loop even if input is ready; a failed
    // wait ends it too.
    if (!info->markBusy() || ready < 0) break;
    if (ready == 0) continue;
    sockaddr_storage from{};
    // Reset for every datagram, because receiving overwrites it with the sender's actual address
    // length.
    socklen_t len = sizeof from;
    ssize_t n = info->getSocket()->recvFrom(buf.data(), buf.size(), &from, &len);
    if (n <= 0) continue;
    string text = CvSocket::addressText(reinterpret_cast<sockaddr*>(&from), len);
    serveDatagram(buf.data(), static_cast<int>(n), text.c_str());
  }
  // closeListeners may delete info once the thread counts as ended, so this is its last use here.
  info->threadEnded();
}

void CvNetProcess::serveDatagram(const char* bytes, int len, const char* from_text) {
  served_++;
  // The bytes are copied into a string, so the stream does not depend on the receive buffer, which
  // the next datagram reuses.
  CvStream s(new BufferFileDesc(std::string(bytes, static_cast<size_t>(len))));
  s.decode();
  PeerIdentity id;
  if (!readDatagramPreamble(s, from_text, id)) return;
  auto m = Ref<Machine>::adopt(peerMachine(id), "CvNetProcess::serveDatagram");
  // A version of 0 or less leaves the machine's recorded one as it was.
  if (m && id.version > 0) m->setVersion(id.version);
  Thread* self = Thread::getThread();
  if (self) self->remoteMachine(m.get());
  commandLoop(s, m.get(), id);
  // Cleared before m drops its reference at the end of the function, so the thread keeps no
  // pointer to a machine that may be gone.
  if (self) self->remoteMachine(nullptr);
}
