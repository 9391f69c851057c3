// JobControlClient is one order of cvjobctl on one connection to a daemon
// (the scheduling daemon or the central manager): the framework's preamble,
// which carries the credential the daemon learns the user from, then one
// request record, then EOCMD, then the daemon's int answers, each in a
// record of its own.
//
// Requests (after the command number):
//   JobControlSigCmd 220    id, user name, terminate type, verify user name,
//                           signal, signal given; one answer per step (a job
//                           id: one per step of the job, until the first
//                           refusal)
//   JobIdleCmd 205, JobControlResumeCmd 221
//                           id, user name; one answer
//   JobControlPreemptCmd 222 id, preempting step id, adapter preemptable;
//                           one answer
//   PrioCmd 38, HoldCmd 40, JobModifyCmd 35 (to the central manager)
//                           the parameters object; one answer
//
// Failures: every call answers false and leaves a one-line reason in
// error() (no trailing newline); a daemon that closes without an answer
// (one that does not serve the order, or refuses the sender) is a failure.
// Ownership: the client owns its stream and socket; parameters stay the
// caller's. Not thread-safe.
#pragma once

#include <string>
#include <vector>

class CmdParms;
class CvStream;

class JobControlClient {
 public:
  JobControlClient() = default;
  ~JobControlClient();
  JobControlClient(const JobControlClient&) = delete;
  JobControlClient& operator=(const JobControlClient&) = delete;

  // Connects to host:port and exchanges the preamble; daemon names the peer
  // in error texts ("the scheduling daemon"); timeout_ms bounds the connect
  // and every later read and write.
  bool connect(const std::string& daemon, const std::string& host, int port, int timeout_ms);

  bool signalOrder(const std::string& id, const std::string& user, int type, const std::string& verify,
                   int signal, int signal_given, std::vector<int>& answers);
  bool userOrder(int command, const std::string& id, const std::string& user, int& answer);
  bool preemptOrder(const std::string& id, const std::string& preempting, int adapter_preemptable,
                    int& answer);
  bool managerOrder(int command, CmdParms& parms, int& answer);

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why);
  bool begin(int command);
  // Ends the request, sends EOCMD and reads answers: at most `most` (0: up
  // to the end of the connection), at least one.
  bool finish(const std::string& what, std::vector<int>& answers, size_t most);

  CvStream* stream_ = nullptr;
  std::string peer_;
  std::string error_;
};
