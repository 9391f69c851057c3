/*
 * Carries one configurator run from command line to exit value. main() parses the options, builds
 * the configuration object and printer from them, and returns without doing any job; runJob() does
 * the work afterwards and relies on config_ being set by then. The jobs delegate to CvConfigToShm,
 * which reaches back through theConfigurator for the option flags and for the raw output stream.
 * Errors travel as heap-allocated CvError pointers, and the job methods turn them into the value
 * 8.
 */
#include "Configurator.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CvConfigToShm.h"
#include "SecureEnv.h"
#include "base_class/DBConnectionPool.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/RawConfigExchange.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"
#include "util/UserName.h"

const char* Configurator_cmdName = "Corva_configurator";
// Lets CvConfigToShm and the static callerMayChange() find the options and the configuration
// object without being handed them; both test it for null before use.
Configurator* Configurator::theConfigurator = nullptr;

namespace {

// User output: as it stands, no header.
constexpr DebugFlags kOut = D_ALWAYS | D_NOHEADER;

// Unset, empty, non-numeric and negative values all end at the floor: "100" gives 4096, "65536"
// gives 65536.
unsigned block_size(const char* name) {
  const char* v = configurator_env(name);
  long n = v && *v ? strtol(v, nullptr, 10) : 0;
  return n < 4096 ? 4096u : static_cast<unsigned>(n);
}

// A CvError caught by a job: printed with its explanation, deleted; 8.
int job_failed(CvError* e) {
  CvError::explain(e, D_ALWAYS);
  delete e;
  return 8;
}

}  // namespace

Configurator::Configurator() {
  theConfigurator = this;
}

Configurator::~Configurator() {
  // The master data tells whether a database pool has to be terminated, so it is asked before it
  // is dropped.
  if (config_ && config_->master()) {
    if (config_->master()->source_is_db()) DBConnectionPool::Instance()->terminate();
    config_->dropMasterConfig();
  }
  // The output stream closes descriptor 1: what stdio holds goes first.
  fflush(stdout);
  delete input_stream;
  input_stream = nullptr;
  delete output_stream;
  output_stream = nullptr;
  // A Configurator constructed later has already put itself here; its pointer must survive this
  // destructor.
  if (theConfigurator == this) theConfigurator = nullptr;
}

int Configurator::main(int argc, char** argv) {
  Thread::initialize();
  initialize(argc, argv);
  config();
  set_sigs();
  return 0;
}

void Configurator::initialize(int argc, char** argv) {
  // An empty argv falls back to the built-in name; otherwise only the part after the last slash is
  // kept, so "/opt/bin/conf" becomes "conf".
  const char* arg0 = argc > 0 && argv[0] ? argv[0] : Configurator_cmdName;
  const char* slash = strrchr(arg0, '/');
  program_name_ = slash ? slash + 1 : arg0;
  set_dprintf_command(program_name_.c_str());
  options = parse_configurator_options(argc, argv);
  switch (options.outcome) {
    case ConfiguratorOptions::kRun:
      return;
    case ConfiguratorOptions::kVersion: {
      auto* out = new CvPrinter(new PrinterToStdout, 1);
      Printer::setDefPrinter(out);
      dprintfx(kOut | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program_name_.c_str(),
               release_info::kRelease, release_info::kBuildId, release_info::kBuildDate,
               release_info::kBuildOs, CV_PROTOCOL_VERSION);
      Printer::setDefPrinter(nullptr);
      fflush(nullptr);
      ::exit(0);
    }
    case ConfiguratorOptions::kUsageWithLine: {
      string line;
      for (int i = 0; i < argc; ++i) {
        line += argv[i];
        line += " ";
      }
      printf("%s\n", line.c_str());
      usage();
      return;
    }
    case ConfiguratorOptions::kUsage:
      usage();
      return;
  }
}

void Configurator::usage() {
  printf("Usage: %s [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n", program_name_.c_str());
  printf("This binary should only ever be invoked from a Corvane process. \n");
  fflush(nullptr);
  ::exit(2);
}

void Configurator::config() {
  config_ = std::make_unique<CvConfigToShm>();
  // With -r standard output carries the raw buffers: messages go to
  // standard error.
  PrinterObj* to = (options.config_flags & ConfiguratorOptions::kRaw)
                       ? static_cast<PrinterObj*>(new PrinterToStderr)
                       : new PrinterToStdout;
  // The printer is in place before the master file is read, so that a message about a failed read
  // goes through it.
  Printer::setDefPrinter(new CvPrinter(to, 1));
  if (options.config_flags & ConfiguratorOptions::kRaw) initStdIO();
  // The result is not checked here: on failure master() stays null, refreshShm() then ends in a
  // CvError and answers 8, while the update and delete jobs can still run without it.
  if (!config_->master()) config_->obtainMasterConfig();
}

void Configurator::set_sigs() {
  signal(SIGPIPE, SIG_IGN);
}

// The streams exist only after this call, which config() makes for -r alone. The destructor
// deletes just the pair held at the end, so a second call would lose the first.
void Configurator::initStdIO() {
  unsigned send = block_size("CV_XDR_SEND_BLOCKSIZE");
  unsigned recv = block_size("CV_XDR_RECV_BLOCKSIZE");
  input_stream = new CvStream(new FileDesc(0), send, recv);
  input_stream->decode();
  input_stream->skiprecord();
  input_stream->setCommonVersion(CV_PROTOCOL_VERSION);
  output_stream = new CvStream(new FileDesc(1), send, recv);
  output_stream->encode();
  output_stream->setCommonVersion(CV_PROTOCOL_VERSION);
}

void Configurator::sendRawConfigBuffs(const std::vector<std::string>& buffers) {
  // Without -r there is no output stream. The error thrown here passes through
  // CvConfigToShm::read() and is caught in refreshShm().
  if (!output_stream)
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Unable to send count of raw buffers to parent.\n",
                      "void Configurator::sendRawConfigBuffs(SimpleVector<datum>&)");
  RawConfigExchange::sendRawConfigBuffs(*output_stream, buffers);
}

bool Configurator::callerMayChange() {
  // The real user id is what counts: in a set-user-id copy the effective id is root for every
  // caller.
  uid_t ruid = getuid();
  if (ruid == 0) return true;
  CvConfigToShm* cfg = theConfigurator ? theConfigurator->configObject() : nullptr;
  // The files are read only when no cluster is known yet. If that read throws, the error is
  // printed and the check goes on; with this_cluster still null the caller is refused.
  if (!CvConfig::this_cluster && cfg && cfg->master() && !cfg->master()->source_is_server()) {
    try {
      cfg->getRawConfigFromFiles();
    } catch (CvError* e) {
      CvError::explain(e, D_ALWAYS);
      delete e;
    }
  }
  string me = user_name_of(ruid);
  // A user id that has no name is refused, so an empty name is never compared with the list.
  if (CvConfig::this_cluster && !me.empty()) {
    const Vector<string>& admins = CvConfig::this_cluster->get_administrator_list();
    for (int i = 0; i < const_cast<Vector<string>&>(admins).size(); ++i)
      if (const_cast<Vector<string>&>(admins)[i] == me) return true;
  }
  dprintfx(kOut, "%s: Only a Corvane administrator (CORVA_ADMIN) may run this program.\n",
           Configurator_cmdName);
  return false;
}

int Configurator::runJob() {
  // Every job reads or changes what root keeps: a caller who is not root
  // must be an administrator.
  if (!callerMayChange()) return 1;
  // Delete is tested before update, and the order of the options matters too: "-u stop -d" gives
  // 32 | 4 = 36 and deletes, while "-d -u stop" assigns 32 and updates.
  if (options.config_flags & ConfiguratorOptions::kDelete) return deleteShm();
  if (options.config_flags & ConfiguratorOptions::kUpdate) return updateShm();
  return refreshShm();
}

int Configurator::refreshShm() {
  try {
    // CV_MaxType, the default kind, makes read() bring the segment up to date; another kind makes
    // it print those stanzas instead.
    return config_->read(options.disp_stanza_type);
  } catch (CvError* e) {
    return job_failed(e);
  }
}

int Configurator::updateShm() {
  try {
    // Answers 1 when -u carried an unknown word, because update_option is then still -1 unless an
    // earlier -u set it.
    return config_->updateShm();
  } catch (CvError* e) {
    return job_failed(e);
  }
}

int Configurator::deleteShm() {
  // Deregistering comes first because it reads the cluster stanzas out of the segment that the
  // removal below destroys.
  config_->deregisterLocalHost();
  int sems = 0;
  int shms = 0;
  int rc = 0;
  try {
    // Key 0 spares no segment, whereas read() passes its own key to keep that one. The counts grow
    // with each removal, so after an error they still tell what had gone, and the line below is
    // printed either way.
    config_->deleteShm(0, &sems, &shms);
  } catch (CvError* e) {
    rc = job_failed(e);
  }
  char host[256] = {0};
  // One byte is held back from the zeroed buffer, so a name that is cut short still ends in a
  // null.
  gethostname(host, sizeof host - 1);
  dprintfx(kOut | D_CATALOG, 8, 37,
           "%1$s: %2$d Corvane configuration semaphores and %3$d Corvane shared memory segments have been "
           "removed from %4$s.\n",
           "cvctl", sems, shms, host);
  return rc;
}
