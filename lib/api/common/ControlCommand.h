// ControlCommand is the control command program's object: it reads the
// cluster configuration through its own ApiProcess, tells whether the
// caller may use the administrator commands, and sends a control request
// (ControlCmd 71 with one CtlParms) to the master of a host.
//
// Construction reads the master configuration file (CORVA_CONFIG, else
// /etc/Corva.cfg) and the cluster configuration it names; a file that cannot
// be found or read is remembered for verifyConfig, not thrown. The master's
// program is the cluster's MASTER setting, else the Corva_master of its BIN
// directory; the configurator is the master file's CorvaConfigurator.
//
// sendTransaction(parms, CV_MASTER, host): one connection to the host's
// master (MASTER_STREAM_PORT): the preamble, which carries the caller's
// credential, the command and the parameters, then the master's int answer.
// Answers nonzero when the master answered, with transactionReturnCode 0
// when it accepted the request and -3 when it refused the caller (answer
// -1: the caller is no administrator); 0 when the host could not be
// reached, the request not written or no answer came (transactionReturnCode
// is then left alone). A connection is tried retry_max times; every
// connect, read and write is bounded. Only CV_MASTER is served.
//
// Ownership: the object owns its process object and the parameters it
// keeps in ctlParms (one reference, null until set); a caller's parameters
// stay the caller's. Not thread-safe: a command runs on one thread, and the
// process object is the process's one ApiProcess while the object lives.
#pragma once

#include "util/String.h"

class ApiProcess;
class CtlParms;

enum CV_Daemon {
  CV_STARTD = 0,
  CV_SCHEDD = 1,
  CV_CM = 2,
  CV_MASTER = 3,
  CV_STARTER = 4,
  CV_HISTORY_FILE = 5,
  CV_RESOURCE_MANAGER = 6
};

class ControlCommand {
 public:
  explicit ControlCommand(const string& program);
  ~ControlCommand();
  ControlCommand(const ControlCommand&) = delete;
  ControlCommand& operator=(const ControlCommand&) = delete;

  // 0 when the caller may use the administrator commands; -1 the
  // configuration could not be read; -2 it names no CORVA_ADMIN; -3 the
  // caller (the effective user) is not on that list; -8 the master
  // configuration file does not exist.
  int verifyConfig();

  int sendTransaction(CtlParms* parms, CV_Daemon daemon, const string& host);

  // Members in order.
  ApiProcess* theApiProcess = nullptr;
  CtlParms* ctlParms = nullptr;
  string myName;
  string masterExecutable;
  string configuratorExecutable;
  int transactionReturnCode = 0;
  int retry_max = 2;

 private:
  bool file_missing_ = false;
};
