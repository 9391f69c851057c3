// Configurator is the program object of Corva_configurator, a short-lived
// single-threaded program that runs as root on one machine and does one
// job, chosen on its command line (ConfiguratorOptions.h):
//   refresh (default): the machine's configuration segment is made current
//     from the configuration's source (CvConfigToShm::read), or the stanzas
//     of one kind are printed (-D); -r also hands the raw configuration to
//     the parent on standard output;
//   update (-u keyword): the running master is told to stop, recycle or
//     re-read its configuration; with no master running the segments go;
//   delete (-d): this host is deregistered and every configuration segment
//     of the machine is removed, and the counts are printed.
// A job answers 0, 1 (refused, or a signal that could not be sent) or 8 (a
// CvError ended it, printed with its explanation).
//
// Callers that are not root (a copy installed with the set-user-id bit):
// every job (they all read or change what root keeps: the segments, the
// master, the registered hosts) is refused, exit 1, unless the real user is
// one of the cluster's administrators (CORVA_ADMIN); see callerMayChange().
//
// Ownership: the object owns the configuration object and the standard
// streams it made (-r). Thread safety: none; one thread.
#pragma once

#include <memory>

#include "ConfiguratorOptions.h"
#include "fwork/CvNetProcess.h"

class CvConfigToShm;
class CvStream;

extern const char* Configurator_cmdName;

class Configurator : public CvSingleNetProcess {
 public:
  Configurator();
  ~Configurator() override;

  // Runs initialize, config and set_sigs and returns: the configurator
  // serves nothing and never waits for a shutdown.
  int main(int argc, char** argv) override;
  // The command line (may end the process: usage exit 2, version exit 0).
  void initialize(int argc, char** argv) override;
  // The configuration object, the printer, the standard streams (-r), the
  // master configuration data.
  void config() override;
  // SIGPIPE ignored: a parent that went away makes a write fail.
  void set_sigs() override;
  // Prints the usage and ends the process with 2.
  void usage() override;
  const char* myName() override { return Configurator_cmdName; }
  void startThreads() override {}
  void listen() override {}

  // The job config_flags chooses: delete, update or refresh.
  int runJob();
  int refreshShm();
  int updateShm();
  int deleteShm();

  // The two record streams on descriptors 0 and 1 (block sizes from
  // CV_XDR_SEND_BLOCKSIZE / CV_XDR_RECV_BLOCKSIZE, at least 4096).
  void initStdIO();
  // The raw buffers on the output stream (throws a CvError*).
  void sendRawConfigBuffs(const std::vector<std::string>& buffers);

  // True when the caller may run a job: the real user is root, or is named
  // in the cluster's administrator list (the configuration files are read
  // for it; a machine configured from servers has none here). Prints why
  // not.
  static bool callerMayChange();

  CvConfigToShm* configObject() { return config_.get(); }

  ConfiguratorOptions options;
  CvStream* input_stream = nullptr;
  CvStream* output_stream = nullptr;

  static Configurator* theConfigurator;

 private:
  string program_name_;
  std::unique_ptr<CvConfigToShm> config_;
};
