/*
 * Loads the configuration for a control command, checks the user against the administrator list
 * and carries one ControlCmd transaction to the master on a host. The constructor notes whether
 * the configuration file exists, and verifyConfig turns that state into a code. sendTransaction
 * reports on two levels: its result tells whether an answer arrived, transactionReturnCode what
 * the answer was.
 */
#include "api/common/ControlCommand.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include "api/common/ApiProcess.h"
#include "api/common/CtlParms.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMasterConfig.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"

namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kIoTimeoutMs = 60000;

}  // namespace

ControlCommand::ControlCommand(const string& program) : myName(program) {
  theApiProcess = new ApiProcess;
  theApiProcess->initialize(0, nullptr);
  struct stat st;
  string file = CvMasterConfig::path();
  // When stat fails, CvConfig::initialize is skipped, and verifyConfig answers -8 from
  // file_missing_ before it looks at the cluster.
  if (stat(file.c_str(), &st) != 0) {
    file_missing_ = true;
    theApiProcess->corva_cfg = file;
    return;
  }
  CvConfig::initialize();
  theApiProcess->config();
  configuratorExecutable = theApiProcess->masterConfig().configurator();
  if (CvCluster* c = CvConfig::this_cluster) {
    masterExecutable = c->get_string(CV_VarMasterExecutable);
    const string& bin = c->get_string(CV_VarCvClusterBin);
    if (masterExecutable.empty() && !bin.empty()) masterExecutable = bin + "/Corva_master";
  }
}

ControlCommand::~ControlCommand() {
  if (ctlParms) ctlParms->rel_ref("ControlCommand");
  ctlParms = nullptr;
  delete theApiProcess;
  theApiProcess = nullptr;
}

int ControlCommand::verifyConfig() {
  if (file_missing_) return -8;
  if (!theApiProcess->config_complete || !CvConfig::this_cluster) return -1;
  const Vector<string>& admins = CvConfig::this_cluster->get_administrator_list();
  // any separates two refusals: a list of only empty names gives -2, one that names others but not
  // processEuidName gives -3.
  bool any = false;
  for (int i = 0; i < admins.size(); ++i) {
    const string& n = const_cast<Vector<string>&>(admins)[i];
    if (n.empty()) continue;
    any = true;
    if (n == theApiProcess->processEuidName) return 0;
  }
  return any ? -3 : -2;
}

int ControlCommand::sendTransaction(CtlParms* parms, CV_Daemon daemon, const string& host) {
  if (!parms || daemon != CV_MASTER || host.empty() || !CvConfig::this_cluster) return 0;
  int port = CvConfig::this_cluster->get_master_stream_port();
  int tries = retry_max > 0 ? retry_max : 1;
  CvSocket* sock = nullptr;
  // Only connecting is repeated, and a retry_max of 0 still gives one try. Each try needs a new
  // socket, since one whose connect failed cannot portably be used again. A failure after the
  // connection is not retried, so parms is sent at most once.
  for (int i = 0; i < tries && !sock; ++i) {
    sock = new CvSocket(AF_INET, SOCK_STREAM);
    if (sock->connect(host.c_str(), port, kConnectTimeoutMs) < 0) {
      dprintfx(D_FULLDEBUG, "%s: cannot connect to the master on %s port %d\n", myName.c_str(), host.c_str(),
               port);
      delete sock;
      sock = nullptr;
    }
  }
  if (!sock) return 0;
  sock->setTimeouts(kIoTimeoutMs, kIoTimeoutMs);
  // From here on the returns need no delete of sock; an explicit one would free it twice.
  CvStream s(sock);  // the stream owns the socket
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, local_host_name().c_str())) return 0;
  s.decode();
  int version = -1;
  if (!s.route(version) || !s.skiprecord()) return 0;
  s.encode();
  s.routeFlag(make_route_flag(CV_XactCommand, CV_XactMaster, ControlCmd));
  int cmd = ControlCmd;
  Element* e = parms;
  if (!s.route(cmd) || !s.route(e) || !s.endofrecord(1)) return 0;
  s.routeFlag(0);
  s.decode();
  int answer = 0;
  if (!s.route(answer)) return 0;
  s.skiprecord();
  // A polite end; the answer stands whether or not this gets through.
  s.encode();
  int end = EOCMD;
  if (s.route(end)) s.endofrecord(1);
  // Every nonzero answer becomes -3. The returns of 0 above leave transactionReturnCode unchanged,
  // so it describes this transaction only after a result of 1.
  transactionReturnCode = answer == 0 ? 0 : -3;
  return 1;
}
