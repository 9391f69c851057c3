// SubmitClient is the submit command's conversation with the scheduling
// daemon of this machine, on one connection: the framework's preamble, the
// job id request (GetJobidCmd 30: the daemon's host text and the job
// number, -1 with "Drained" when it is drained or flushed), then the job
// (JobArrivedCmd 34): the Job record, the daemon's answer (1, 0, or 2 with
// a message for a job that can never run), one record per
// executable (NetFile form), the job-command-file flag 1 and the job
// command file, and the daemon's final answer (1 accepted, 0 refused, 2
// refused with a message that follows). The connection ends with EOCMD.
//
// Failures: every call answers false and leaves a one-line reason in
// error() (no trailing newline); after a failure the connection is closed.
// Ownership: the client owns its stream and socket; the job and the file
// descriptors stay the caller's. Not thread-safe.
#pragma once

#include <string>
#include <vector>

class CvStream;
class FileDesc;
class Job;

class SubmitClient {
 public:
  enum Answer { ACCEPTED = 1, REFUSED = 0, REFUSED_WITH_MESSAGE = 2 };

  SubmitClient() = default;
  ~SubmitClient();
  SubmitClient(const SubmitClient&) = delete;
  SubmitClient& operator=(const SubmitClient&) = delete;

  // Connects to host:port and exchanges the preamble; timeout_ms bounds the
  // connect and every later read and write.
  bool connect(const std::string& host, int port, int timeout_ms);
  // Asks for a job number. A drained daemon is a failure.
  bool getJobid(std::string& schedd_host, int& number);
  // Sends the job, its executables (in the order of the job's executable
  // list) and the job command file. True when the daemon accepted the job;
  // false when it refused it (answer() says how, message() what it said) or
  // the conversation broke off.
  bool sendJob(Job* job, const std::vector<FileDesc*>& executables, FileDesc* jcf);
  // Ends the conversation politely (EOCMD) and closes the connection.
  void close();

  int answer() const { return answer_; }
  const std::string& message() const { return message_; }
  const std::string& error() const { return error_; }
  // The protocol version the daemon said it speaks (-1 before connect).
  int peerVersion() const { return peer_version_; }

 private:
  bool fail(const std::string& why);
  // Records the refusal ack of job id (and the message read with it).
  bool refused(int ack, const std::string& id);

  CvStream* stream_ = nullptr;
  std::string peer_;
  int answer_ = -1;
  int peer_version_ = -1;
  std::string message_;
  std::string error_;
};
