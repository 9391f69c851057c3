/*
 * Gives a command its user identity and configuration, and frees the replies and network objects
 * it owns at the end. initialize and config are separate steps: the first records the effective
 * user, the second fills master_ and reports through config_complete.
 */
#include "api/common/ApiProcess.h"

#include <unistd.h>

#include "api/common/CvConfigApi.h"
#include "api/common/ReturnData.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "net/InetListenInfo.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/UserName.h"

ApiProcess::ApiProcess() : returnDataList(0, 5) {}

ApiProcess::~ApiProcess() {
  delete listen;
  listen = nullptr;
  delete sync;
  sync = nullptr;
  if (listenSocket > 0) {
    ::close(listenSocket);
    listenSocket = -1;
  }
  for (int i = 0; i < returnDataList.size(); ++i) delete returnDataList[i];
  returnDataList.clear();
}

void ApiProcess::initialize(int argc, char** argv) {
  init_userid();
}

void ApiProcess::config() {
  // Reset first, so that a failed second read does not leave the 1 of an earlier success.
  config_complete = 0;
  CvConfigParser parser;
  try {
    parser.read_configuration(master_);
  } catch (CvError* e) {
    dprintfx(D_ALWAYS, "%s: the configuration cannot be read: %s\n", dprintf_command(), e->text().c_str());
    delete e;
    return;
  }
  for (const std::string& w : parser.warnings()) dprintfx(D_CONFIG, "%s\n", w.c_str());
  corva_cfg = master_.file();
  // Reading without an error is not enough: with no cluster settings, config_complete stays 0.
  if (!CvConfig::this_cluster) {
    dprintfx(D_ALWAYS, "%s: the configuration %s gives no cluster settings\n", dprintf_command(),
             corva_cfg.c_str());
    return;
  }
  config_complete = 1;
}

void ApiProcess::init_userid() {
  // Uses the effective user, so under a set-user-ID program this is the file's owner, not the
  // invoker.
  processEuid = geteuid();
  processEuidName = user_name_of(processEuid);
  uid_name_ = processEuidName;
}

string ApiProcess::getProcessUidName() {
  return processEuidName;
}

CvConfig* ApiProcess::allocateConfig() {
  return new CvConfigApi;
}
