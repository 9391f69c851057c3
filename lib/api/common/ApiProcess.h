// ApiProcess is the process object of the command programs: a
// single-threaded network process that reads the cluster configuration,
// knows the invoking user and keeps the replies a command receives.
//
// The command processes keep the network process defaults: startThreads and
// set_sigs do nothing, the log and size hooks answer the process's debug
// flags, 65536, 0 and 0, myName answers "CvNetProcess", and the SIGQUIT,
// SIGINT, SIGTERM and SIGHUP hooks do nothing (a command is never told to
// end by its own framework).
//
// Ownership: the process owns `sync`, `listen`, `listenSocket` (when above
// 0) and every entry of `returnDataList`; `jm`, `returnData`,
// `alt_cm_list` and `ApiProcess_errObj` belong to whoever set them and are
// not deleted here. A reply put in `returnDataList` is handed over without a
// reference of its own: the destructor deletes it. allocateConfig() hands its new object to the caller.
// Thread safety: none; a command runs on one thread. `transaction_mutex`
// serialises the command's own transactions when a caller needs it.
// Failures: config() answers through `config_complete` (0 when the
// configuration could not be read; the reason has been printed).
#pragma once

#include <sys/types.h>

#include "api/common/ApiTimerSyncEvent.h"
#include "fwork/CvNetProcess.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvConfig;
class CvError;
class InetListenInfo;
class JobManagement;
class ReturnData;

using Boolean = int;

class ApiProcess : public CvSingleNetProcess {
 public:
  ApiProcess();
  ~ApiProcess() override;

  // Learns the invoking user (init_userid). It sets no message name (the
  // command does) and makes no command table: commands serve nothing.
  void initialize(int argc, char** argv) override;
  // Reads the master configuration file (CORVA_CONFIG, else /etc/Corva.cfg)
  // and the cluster configuration it names; sets config_complete on
  // success. Prints the reason and leaves config_complete 0 on failure.
  void config() override;
  // Sets processEuid and processEuidName from the effective user.
  virtual void init_userid();
  // The effective user's name (processEuidName).
  string getProcessUidName() override;
  // A new CvConfigApi; the caller owns it.
  virtual CvConfig* allocateConfig();

  // The defaults the commands keep (see above).
  void startThreads() override {}
  void set_sigs() override {}
  string get_debugflags() override { return debug_flags_; }
  int get_max_log_size() override { return 65536; }
  int get_max_logbuffer_size() override { return 0; }
  int get_trunc_on_open() override { return 0; }
  const char* myName() override { return "CvNetProcess"; }
  void handleSigquit() override {}
  void handleSigint() override {}
  void handleSigterm() override {}
  void handleSighup() override {}

  // Members in order.
  JobManagement* jm = nullptr;
  ReturnData* returnData = nullptr;
  SimpleVector<ReturnData*> returnDataList;  // owns its entries
  int returnCode = 0;
  int transactionReturnCode = 0;
  Vector<string>* alt_cm_list = nullptr;
  string corva_cfg;                   // the master configuration file read
  ApiTimerSyncEvent* sync = nullptr;  // owned
  InetListenInfo* listen = nullptr;   // owned
  int portNum = 0;
  int listenSocket = -1;  // owned when above 0
  EventType eventReturnCode = API_EVENT_NONE;
  CvError* ApiProcess_errObj = nullptr;
  Boolean config_complete = 0;
  Boolean receiveList = 0;
  uid_t processEuid = 0;
  string processEuidName;
  Mutex transaction_mutex;

 protected:
  string debug_flags_;
};
