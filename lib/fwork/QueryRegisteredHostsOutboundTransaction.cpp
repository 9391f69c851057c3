/*
 * Fetches a list of host names over a queue made for a single call. The queue runs do_command,
 * which stores the list under the mutex, while ask waits for the queue to drain and then reads the
 * result through answer. A flag, not the list's size, tells whether an answer came, so an empty
 * list gives 0 and not -1.
 */
#include "fwork/QueryRegisteredHostsOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/MachineQueue.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/SimpleVector.h"

QueryRegisteredHostsOutboundTransaction::QueryRegisteredHostsOutboundTransaction()
    : OutboundTransAction(QueryRegisteredHostsCmd, SockStream) {
  sender = CV_XactConfigurator;
  receiver = CV_XactResd;
}

void QueryRegisteredHostsOutboundTransaction::do_command() {
  status = stream->endofrecord(1);
  if (!status) return;
  stream->decode();
  Vector<string> list(0, 5);
  status = stream->route(list) && stream->skiprecord();
  if (!status) {
    dprintfx(D_FULLDEBUG, "%s: No registered host list came.\n", __PRETTY_FUNCTION__);
    return;
  }
  // Locked only after the network reads, so answer never waits for the peer.
  std::lock_guard<std::mutex> g(lock_);
  names_.clear();
  for (int i = 0; i < list.size(); ++i) names_.push_back(list[i]);
  answered_ = true;
}

bool QueryRegisteredHostsOutboundTransaction::answer(std::vector<string>& names) {
  std::lock_guard<std::mutex> g(lock_);
  names = names_;
  return answered_;
}

int QueryRegisteredHostsOutboundTransaction::ask(const string& host, int port, std::vector<string>& names,
                                                 int timeout_ms) {
  const char* fn = __PRETTY_FUNCTION__;
  names.clear();
  auto q = Ref<MachineQueue>::adopt(new MachineQueue(host.c_str(), port, SockStream, AfInet), nullptr);
  q->setConnectTimeout(timeout_ms);
  Ref<QueryRegisteredHostsOutboundTransaction> t(new QueryRegisteredHostsOutboundTransaction, fn);
  if (!q->enQueue(t.get()) || !q->drainQueue(timeout_ms)) {
    // A worker still on its way gives the queue up when it ends.
    q->shutdown();
  }
  // Read even after a shutdown: a list stored before this point still counts.
  std::vector<string> got;
  if (!t->answer(got)) return -1;
  names = got;
  return static_cast<int>(names.size());
}
