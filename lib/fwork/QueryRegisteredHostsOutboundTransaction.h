// QueryRegisteredHostsOutboundTransaction (QueryRegisteredHostsCmd 223) asks
// a resource manager for the registered hosts: the request is the command
// alone, the answer one record holding a string container (Vector<string>)
// of the names. A resource manager whose configuration is not read from
// the database answers nothing and ends the connection. One try: a failure
// drops the transaction.
//
// ask(host, port, names, timeout_ms) sends it to the resource manager on
// host:port on a queue of its own and waits at most timeout_ms (connecting
// included): answers the number of names (names filled, in the answer's
// order), or -1 when no answer came (names then empty). The connection
// introduces this process as every daemon's does (the preamble with its
// credential): the resource manager answers only a daemon of a machine of
// its configuration. REQUIRES: Thread::initialize has run.
//
// Thread-safe: the answer is kept under the transaction's own mutex, written
// by the queue's worker and read by the asker.
#pragma once

#include <mutex>
#include <vector>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class QueryRegisteredHostsOutboundTransaction : public OutboundTransAction {
 public:
  QueryRegisteredHostsOutboundTransaction();

  static int ask(const string& host, int port, std::vector<string>& names, int timeout_ms);

  void do_command() override;
  int reInit(int) override { return REMOVE; }

  // The names answered; false while none came.
  bool answer(std::vector<string>& names);

 private:
  std::mutex lock_;
  bool answered_ = false;
  std::vector<string> names_;
};
