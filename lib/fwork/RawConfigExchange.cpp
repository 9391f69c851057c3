#include "fwork/RawConfigExchange.h"

#include <functional>

#include "config/ConfigStringContainer.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMasterConfig.h"
#include "config/RawConfigBuffers.h"
#include "config/RawConfigReader.h"
#include "fwork/CvConfigOutboundTx.h"
#include "fwork/DeregisterHostTx.h"
#include "fwork/RawConfigOutboundConfiguratorTx.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/NetStream.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {

const char kFetchLabel[] =
    "static int RawConfigExchange::getRawConfigFromServer(const CvMasterConfig&, bool)";
const char kDeregisterLabel[] = "static int RawConfigExchange::deregisterAtServer(const CvMasterConfig&)";
const char kSendLabel[] = "int CvConfigToShm::sendTransactionToConfigServer(CvConfigOutboundTx*)";

// Makes a fresh transaction of the kind being sent, over the same servers.
using MakeTx = std::function<Ref<CvConfigOutboundTx>()>;

// Runs the transaction on the server its walk stands at. One that outlived
// its bound there may still be held by that queue's worker and is never run
// again, so tx is replaced with a fresh one from make that stands where it
// stood (the walk then moves on): a server that holds a transaction costs
// only its own try.
int runOnServer(Ref<CvConfigOutboundTx>& tx, const MakeTx& make, int port) {
  int rc = tx->runOnServer(port);
  if (tx->abandoned()) {
    Ref<CvConfigOutboundTx> fresh = make();
    fresh->standAtSameServer(*tx);
    tx = std::move(fresh);
  }
  return rc;
}

// Runs first on the configuration servers in order until one takes it.
// Answers the transaction that was taken (first or a fresh one from make),
// or null after the message that no server could be used.
Ref<CvConfigOutboundTx> sendTransactionToConfigServer(const Ref<CvConfigOutboundTx>& first,
                                                      const MakeTx& make, bool s_option) {
  Ref<CvConfigOutboundTx> tx = first;
  dprintfx(D_CONFIGURATOR, "There are %d machine(s).\n", tx->serverCount());
  if (s_option) tx->setRetryLimit(5);
  // The port of the cluster this process knows (none before the fetch).
  int port = CvConfigOutboundTx::servicePort();
  // The exchange's own cluster until the fetched one replaces it.
  CvConfig::set_this_cluster(Ref<CvCluster>(new CvCluster, kSendLabel).get());
  dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", kSendLabel,
           static_cast<void*>(tx.get()), tx->display_ref());
  for (const char* server = tx->getFirstServer(); server; server = tx->getNextServer()) {
    Ref<CvConfigOutboundTx> tried = tx;
    int rc = runOnServer(tx, make, port);
    dprintfx(D_CONFIGURATOR, "%s: retry count %d, retry limit %d on %s.\n", kSendLabel,
             tried->getRetryCount(), tried->getRetryLimit(), server);
    if (rc == 0) {
      dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", kSendLabel,
               static_cast<void*>(tx.get()), tx->display_ref() - 1);
      return tx;
    }
  }
  dprintfx(D_ALWAYS, "%s: No server could be used to retrieve configuration data.\n", kSendLabel);
  dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", kSendLabel,
           static_cast<void*>(tx.get()), tx->display_ref() - 1);
  return Ref<CvConfigOutboundTx>();
}

}  // namespace

int RawConfigExchange::getRawConfigFromServer(const CvMasterConfig& master, bool s_option) {
  // A master answers as root or as the product account.
  PeerIdentity::setProductAccount(master.userid().c_str());
  std::vector<std::string> buffers(RawConfigBuffers::RAW_CONFIG_BUFFER_COUNT);
  {
    const std::vector<string>& servers = master.config_servers();
    MakeTx make = [&servers] {
      return Ref<CvConfigOutboundTx>(
          Ref<RawConfigOutboundConfiguratorTx>(new RawConfigOutboundConfiguratorTx(servers), kFetchLabel));
    };
    Ref<CvConfigOutboundTx> first = make();
    Ref<CvConfigOutboundTx> tx = sendTransactionToConfigServer(first, make, s_option);
    if (!tx) {
      throw new CvError(1, CvError::SEVERROR, nullptr,
                        "%1$s: No Corvane daemon is available on the configuration hosts to provide "
                        "configuration data for this node.\n",
                        dprintf_command());
    }
    // Copied out only now: the transaction's worker has ended.
    std::vector<std::string>& got = static_cast<RawConfigOutboundConfiguratorTx*>(tx.get())->buffers();
    for (size_t i = 0; i < got.size() && i < buffers.size(); ++i) buffers[i].swap(got[i]);
  }
  int ok = RawConfigReader::apply(buffers);
  for (std::string& b : buffers) std::string().swap(b);
  if (!ok) {
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%1$s: Failed to read configuration data from raw configuration buffers.\n",
                      dprintf_command());
  }
  return 0;
}

std::vector<std::string> RawConfigExchange::prepareRawConfigBuffers() {
  std::vector<std::string> out = RawConfigBuffers::encodeLists(RawConfigBuffers::kRouteFlag);
  out.resize(RawConfigBuffers::RAW_CONFIG_BUFFER_COUNT);
  dprintfx(D_CONFIGURATOR, "Write globalNonExpandableConfigStrings.\n");
  if (!RawConfigBuffers::encodeConfigStrings(
          ConfigStringContainer::globalNonExpandable(),
          out[RawConfigBuffers::NON_EXPANDABLE_CONFIG_STRING_BUFFER_INDEX])) {
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%1$s: Error routing globalNonExpandableConfigStrings into buffer.\n",
                      dprintf_command());
  }
  dprintfx(D_CONFIGURATOR, "Write globalExpandableConfigStrings.\n");
  if (!RawConfigBuffers::encodeConfigStrings(ConfigStringContainer::globalExpandable(),
                                             out[RawConfigBuffers::EXPANDABLE_CONFIG_STRING_BUFFER_INDEX])) {
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%1$s: Error routing globalExpandableConfigStrings into buffer.\n", dprintf_command());
  }
  return out;
}

void RawConfigExchange::sendRawConfigBuffs(CvStream& out, const std::vector<std::string>& buffers) {
  const char* fn = "void Configurator::sendRawConfigBuffs(SimpleVector<datum>&)";
  dprintfx(D_CONFIGURATOR, "Writing count of raw buffers to parent.\n");
  out.encode();
  int count = static_cast<int>(buffers.size());
  if (!out.route(count) || !out.endofrecord(1))
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Unable to send count of raw buffers to parent.\n",
                      fn);
  for (const std::string& b : buffers) {
    datum d{b.empty() ? nullptr : const_cast<char*>(b.data()), static_cast<int>(b.size())};
    if (!out.route(d)) {
      throw new CvError(
          1, CvError::SEVERROR, nullptr,
          "%s: Error occurred during transmission of raw config buffer to the parent process.\n", fn);
    }
  }
  if (!out.endofrecord(1)) {
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%s: Error occurred during transmission of raw config buffer to the parent process.\n",
                      fn);
  }
}

int RawConfigExchange::deregisterAtServer(const CvMasterConfig& master) {
  const std::vector<string>& servers = master.config_servers();
  MakeTx make = [&servers] {
    return Ref<CvConfigOutboundTx>(Ref<DeregisterHostTx>(new DeregisterHostTx(servers), kDeregisterLabel));
  };
  Ref<CvConfigOutboundTx> tx = make();
  int port = CvConfigOutboundTx::servicePort();
  int rc = -1;
  for (const char* server = tx->getFirstServer(); server && rc != 0; server = tx->getNextServer())
    rc = runOnServer(tx, make, port);
  return rc;
}
