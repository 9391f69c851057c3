/*
 * Walks a list of configuration servers and runs one transaction against the server at index_.
 * runOnServer gives each run a private queue and waits for it to drain, while the queue reports
 * failed tries through reInit. retry_count_ carries the outcome back: a value above retry_limit_
 * means the transaction was given up.
 */
#include "fwork/CvConfigOutboundTx.h"

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "util/Ref.h"

CvConfigOutboundTx::CvConfigOutboundTx(int number, SocketType type, const std::vector<string>& servers)
    : OutboundTransAction(number, type), servers_(servers) {
  sender = CV_XactConfigurator;
  receiver = CV_XactMaster;
}

std::atomic<int> CvConfigOutboundTx::run_bound_ms_{CvConfigOutboundTx::kRunBoundMs};

CvConfigOutboundTx::~CvConfigOutboundTx() = default;

// Copies the position and the retry settings but not the retry count or the abandoned mark, so a
// fresh transaction can still run.
void CvConfigOutboundTx::standAtSameServer(const CvConfigOutboundTx& other) {
  index_ = other.index_;
  retry_limit_ = other.retry_limit_;
  retry_delay_ms_ = other.retry_delay_ms_;
}

const char* CvConfigOutboundTx::getFirstServer() {
  index_ = 0;
  return currentServer();
}

const char* CvConfigOutboundTx::getNextServer() {
  // The index stops at servers_.size(), so further calls past the end keep answering null.
  if (index_ < static_cast<int>(servers_.size())) ++index_;
  return currentServer();
}

const char* CvConfigOutboundTx::currentServer() const {
  if (index_ < 0 || index_ >= static_cast<int>(servers_.size())) return nullptr;
  return servers_[index_].c_str();
}

const char* CvConfigOutboundTx::serverName() const {
  const char* s = currentServer();
  return s ? s : "";
}

int CvConfigOutboundTx::reInit(int) {
  ++retry_count_;
  // With a limit of 2, the first and second failures answer RETRY and the third REMOVE; with the
  // default limit of 0 the first failure already removes it.
  return retry_count_ <= retry_limit_ ? RETRY : REMOVE;
}

int CvConfigOutboundTx::runOnServer(int port) {
  const char* host = currentServer();
  if (!host || abandoned_) return -1;
  retry_count_ = 0;
  failedTries = 0;
  // A queue made for this run alone lets drainQueue wait for just this transaction.
  auto queue = Ref<MachineQueue>::adopt(new MachineQueue(host, port, sock_type, AfInet), nullptr);
  {
    auto machine = Ref<Machine>::adopt(Machine::get_machine(host), __PRETTY_FUNCTION__);
    queue->setMachine(machine.get());
  }
  queue->setRetryDelay(retry_delay_ms_, 60000);
  // ended is false both when the queue did not take the transaction and when it did not drain in
  // time; both abandon it below.
  bool ended = queue->enQueue(this) && queue->drainQueue(runBound()) == 1;
  queue->shutdown();
  if (!ended) {
    // A try that outlasts the bound is given up like one past the limit.
    abandoned_ = true;
    // Pushed past the limit so that a caller comparing getRetryCount() with getRetryLimit() also
    // sees a failure.
    retry_count_ = retry_limit_ + 1;
    return -1;
  }
  // The queue drained either way; only the count tells a sent transaction from one that reInit
  // removed.
  return retry_count_ > retry_limit_ ? -1 : 0;
}

int CvConfigOutboundTx::servicePort() {
  int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_config_service_port() : -1;
  // Only a negative port is replaced; 0 is passed on as configured.
  return port < 0 ? kDefaultPort : port;
}
