/*
 * Names the global history file and fetches one host's history into it, through a transaction run
 * by a machine queue made for that call. The constructor loads the configuration that the
 * administrator check, the default directory and the default port draw on. historyFile has to be
 * set, normally by buildFileName, before sendTransaction, which otherwise returns 0 without
 * connecting.
 */
#include "api/common/AcctMrgCommand.h"

#include <netdb.h>
#include <unistd.h>

#include <string>

#include "api/common/ApiProcess.h"
#include "api/common/GetHistoryOutboundTransaction.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/MachineQueue.h"
#include "net/NameResolver.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// A transfer is bounded by its socket's time-outs (every read and write);
// this bounds the wait for the queue's worker as a whole.
constexpr int kTransferMs = 2 * 60 * 60 * 1000;
}  // namespace

AcctMrgCommand::AcctMrgCommand(const string& name, bool res) : myName(name), reservation(res) {
  theApiProcess = new ApiProcess();
  theApiProcess->initialize(0, nullptr);
  theApiProcess->config();
  if (theApiProcess->config_complete && CvConfig::this_cluster)
    directory = CvConfig::this_cluster->get_string(CV_VarGlobalHistory);
}

AcctMrgCommand::~AcctMrgCommand() { delete theApiProcess; }

int AcctMrgCommand::verifyConfig() {
  CvCluster* c = CvConfig::this_cluster;
  if (!theApiProcess || !theApiProcess->config_complete || !c) return -1;
  Vector<string> admins = c->get_administrator_list();
  // A list holding nothing but blank entries counts as no list and gives -2, not -3.
  bool any = false;
  for (int i = 0; i < admins.size(); ++i) any = any || !admins[i].empty();
  if (!any) return -2;
  string me = theApiProcess->getProcessUidName();
  // Refused before the comparison, because an empty user name would match a blank entry in the
  // list.
  if (me.empty()) return -3;
  for (int i = 0; i < admins.size(); ++i)
    if (admins[i] == me) return 0;
  return -3;
}

void AcctMrgCommand::buildFileName(time_t when) {
  if (when == 0) when = time(nullptr);
  struct tm t;
  localtime_r(&when, &t);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &t);
  historyFile = directory;
  // Adds the slash only where it is missing, so "/hist" and "/hist/" give the same path. An empty
  // directory gets none, which leaves a name relative to the working directory.
  if (!historyFile.empty() && historyFile.c_str()[historyFile.length() - 1] != '/') historyFile += "/";
  historyFile += reservation ? "reservation_globalhist." : "globalhist.";
  historyFile += stamp;
}

int AcctMrgCommand::sendTransaction(int daemon, const string& host) {
  // Cleared first, so that an early return does not report the previous host's result.
  bytesXfer = 0;
  transactionReturnCode = 0;
  CvCluster* c = CvConfig::this_cluster;
  if (daemon != CV_SCHEDD || host.empty() || historyFile.empty()) return transactionReturnCode;
  int port = port_ ? port_ : (c ? c->get_schedd_stream_port() : 0);
  if (port <= 0) return transactionReturnCode;
  int mode = CvCluster::CheckSetHistoryPermission(c ? c->get_history_permission() : string());

  // This reference keeps the transaction alive after the queue has finished with it, as its result
  // and byte count are read below.
  Ref<GetHistoryOutboundTransaction> t(
      new GetHistoryOutboundTransaction(reservation ? 1 : 0, historyFile, mode, retry_max), "AcctMrgCommand");
  auto queue = Ref<MachineQueue>::adopt(new MachineQueue(host.c_str(), port, SockStream, AfInet), nullptr);
  queue->setRetryDelay(retry_first_ms_, retry_most_ms_);
  // Success needs both steps: the queue accepts the transaction, and it drains within the time
  // limit.
  bool drained = queue->enQueue(t.get()) && queue->drainQueue(kTransferMs) == 1;
  if (!drained) {
    // Whatever the worker still receives is cut off again and never
    // acknowledged.
    t->abandon();
    queue->shutdown();
    transactionReturnCode = -5;
    return transactionReturnCode;
  }
  transactionReturnCode = t->result();
  // For any other result bytesXfer stays at the 0 set above.
  if (transactionReturnCode == 1) bytesXfer = static_cast<uint64_t>(t->bytes());
  return transactionReturnCode;
}
