#include "LiveCtlWorld.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "api/common/ApiProcess.h"
#include "api/common/ControlCommand.h"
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
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (child == 0) {
    for (int fd = 3; fd < 256; ++fd)
      if (fd != report[1]) close(fd);
    execv(args[0], args.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (n > 0 || r != child) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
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
