// SubmitClient is a submitting program's conversation with the scheduling
// daemon of this machine (cvsubmit's, the parallel launcher's for an
// interactive job), on one connection: the framework's preamble, the
// job id request (GetJobidCmd 30: the daemon's host text and the job
// number, -1 with "Drained" when it is drained or flushed), then the job
// (JobArrivedCmd 34): the Job record, the daemon's answer (1, 0, or 2 with
// a message for a job that can never run), one record per
// executable (NetFile form), the job-command-file flag 1 and the job
// command file, and the daemon's final answer (1 accepted, 0 refused, 2
// refused with a message that follows); after a 1 the credential exchange
// (one record: 0, no delegated credentials). The connection ends with
// EOCMD.
// A daemon that refuses the files early answers and closes before it has
// read the rest: a write that fails then still reads that refusal.
//
// The daemon stores a job durably before its final answer, so a connection
// that breaks between the two leaves the job queued and the submitter
// uninformed. unanswered() marks that case; the daemon's job query
// (QueryJobsCmd 31, isListed(), on a new connection) then tells whether the
// job is queued.
//
// Failures: every call answers false and leaves a one-line reason in
// error() (no trailing newline); after a failure the connection is closed.
// Ownership: the client owns its stream and socket; the job and the file
// descriptors stay the caller's. Not thread-safe.
#pragma once

#include <string>
#include <vector>

class CvSocket;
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
  // After a failed sendJob: true when every record of the job had been
  // sent and the connection ended (end of input or reset) before the
  // daemon's final answer was read. The daemon may have queued the job.
  bool unanswered() const { return unanswered_; }
  // Asks whether the daemon lists the job id (QueryJobsCmd with QUERY_JOBID,
  // as the user who runs the process). True when the answer was read to its
  // ending integer, listed then telling whether the job was in it.
  bool isListed(const std::string& job_id, bool& listed);
  // Asks the daemon to complete the whole job (CompleteJobCmd 89: the job
  // id and its submission time, the job's queue date; 0 compares none).
  // True once the daemon's answer (0 completion started, -1 refused) is in
  // answer.
  bool completeJob(const std::string& job_id, int submitted, int& answer);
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
  // After a failed write during job id's files: the refusal (0, or 2 and
  // its text) the daemon sent before it closed, else the failure why.
  bool failedSend(const std::string& why, const std::string& id);
  // After a failed NetFile send of one of job id's files (errno from it):
  // failedSend for a stream error; a file error fails at once with what
  // and errno's text.
  bool failedFile(const std::string& what, const std::string& id);

  CvStream* stream_ = nullptr;
  CvSocket* socket_ = nullptr;  // the stream's
  std::string peer_;
  int timeout_ms_ = 0;
  int answer_ = -1;
  bool unanswered_ = false;
  int peer_version_ = -1;
  std::string message_;
  std::string error_;
};
