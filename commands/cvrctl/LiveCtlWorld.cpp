#include "LiveCtlWorld.h"

#include <errno.h>
#include <time.h>

#include "api/common/ApiProcess.h"
#include "api/common/ControlCommand.h"
#include "api/common/RunAndWait.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/CvConfigDB.h"
#include "fwork/QueryRegisteredHostsOutboundTransaction.h"
#include "net/Machine.h"
#include "thread/Thread.h"
#include "util/String.h"

namespace {
// The bound of one resource manager's answer, connecting included.
constexpr int kAskMs = 60000;
}  // namespace

int LiveCtlWorld::run(const std::vector<std::string>& argv) {
  return run_and_wait(argv);
}

int LiveCtlWorld::send(CtlParms* parms, const std::string& host, bool* accepted) {
  control_.transactionReturnCode = 0;
  int delivered = control_.sendTransaction(parms, CV_MASTER, string(host.c_str()));
  *accepted = delivered && control_.transactionReturnCode == 0;
  control_.transactionReturnCode = 0;
  return delivered;
}

int LiveCtlWorld::registeredHosts(std::vector<std::string>& names) {
  names.clear();
  const CvMasterConfig& master = control_.theApiProcess->masterConfig();
  std::vector<string> hosts;
  int n = -1;
  if (master.source_is_db()) {
    // Without the pool the registered hosts are read as not readable.
    CvConfigDB::initDBConnectionPool(master.db().c_str(), 1, 1);
    n = CvConfigDB::getRegisteredHostNames(hosts);
  } else if (CvCluster* cluster = CvConfig::this_cluster) {
    // The framework's transactions need the calling thread known.
    Thread::initialize();
    Vector<string> managers = cluster->get_resource_manager_list();
    for (int i = 0; i < managers.size() && n < 0; ++i)
      n = QueryRegisteredHostsOutboundTransaction::ask(managers[i], cluster->get_resd_stream_port(), hosts,
                                                       kAskMs);
  }
  for (const string& h : hosts) names.push_back(h.c_str());
  return n;
}

bool LiveCtlWorld::machineObject(const std::string& host) {
  Machine* m = Machine::get_machine(host.c_str());
  if (!m) return false;
  m->rel_ref("cvrctl");
  return true;
}

void LiveCtlWorld::pause() {
  timespec t{0, 100000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
