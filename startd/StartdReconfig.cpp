// The execution daemon's signals other than SIGTERM, and its reconfiguration
// on SIGHUP: the configuration is re-read with no transaction running, the
// machine's whole record goes out at the next pass, and the pre-started
// starters are told. A prolog or epilog that cannot be run any more drains
// the node and is mailed to the administrators.
#include <cstring>
#include <memory>
#include <string>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AdminMail.h"
#include "PrestartedStarters.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// What the drain thread of a prolog or epilog error mails once the node is
// drained; the thread owns it.
struct AccessError {
  std::string kind;
  std::string path;
};

// The mail waits for the mail program: never on the signal thread, which
// holds the configuration lock exclusive during the re-read.
void drain_and_mail(void* arg) {
  std::unique_ptr<AccessError> e(static_cast<AccessError*>(arg));
  Startd::drainStartd();
  if (Startd* d = Startd::theStartd) d->PrologErrorMail(e->kind.c_str(), e->path.c_str());
}
}  // namespace

void Startd::handleSigint() {
  dprintfx(D_TRANSACTION, "Received SIGINT.\n");
  die(1);
}

void Startd::handleSigquit() {
  dprintfx(D_TRANSACTION, "SIGQUIT occurred, shutting down startd.\n");
  die(1);
}

void Startd::handleSighup() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_TRANSACTION, "SIGHUP occurred.\n");
  configLock.lockConfigWrite(fn);
  reconfig();
  if (!shutting_down) forceUpdate();
  configLock.unlockConfig(fn);
}

void Startd::reconfig() {
  do_reconfig();
}

void Startd::do_reconfig() {
  const char* fn = __PRETTY_FUNCTION__;
  if (shutting_down) return;
  dprintfx(D_TRANSACTION, "Rereading configuration files.\n");
  // A missing starter program or release directory has ended the process
  // inside; a configuration that cannot be read at all ends it here.
  if (!init_params()) {
    dprintfx(D_ALWAYS, "%s: the configuration cannot be read at reconfiguration, exiting.\n", myName());
    die(1);
  }
  // Process tracking stays as the start-up set it up: its group holds the
  // daemon and the running steps' starters, and its paths are read by
  // other threads without a lock.
  timers.init_wakeup_timers(CvConfig::this_cluster);
  if (StartdMachine* m = localMachine()) {
    dprintfx(D_ALWAYS, "Setting changebits for this machine.\n");
    MachineLockGuard machineHold(*m, fn);
    m->setChangeBits();
    // Marked changed by the set itself.
    if (m->refreshAdapterList() != 1) m->refreshAdapterList(1);
  }
  Starters.prestarters.post(PrestartedStarters::POST_RECONFIG);
}

void Startd::reconfigAccessError(const char* kind, const string& path) {
  ThreadAttrs attrs;
  auto* e = new AccessError{kind, path.c_str()};
  int rc = Thread::start(attrs, drain_and_mail, e, 0, "Startd::drainStartd");
  if (rc < 0) {
    delete e;
    dprintfx(D_ALWAYS, "Can't start new thread to drain startd. rc = %d\n", rc);
    die(1);
  }
}

void Startd::PrologErrorMail(const char* kind, const char* path) {
  dprintfx(D_TRANSACTION, "Reporting %s access error to administrators.\n", kind);
  string host = localMachine() ? string(localMachine()->name()) : string();
  string body;
  body += string::format("Error accessing %s file: \"%s\" on \"%s\"\n", kind, path, host.c_str());
  body += string::format("The %s daemon on \"%s\" is being drained.\n\n", program_name.c_str(), host.c_str());
  body += "Please verify that the prolog/epilog file indicated exists on this machine,\n";
  body += "that the file is in the correct directory, and that the directory and the \n";
  body += "file have the correct access permissions.  If the file is not going to be \n";
  // The mail's wording is the administrators' established text, kept as it
  // is (the entry meant is the prolog or epilog keyword of the file).
  body += "available on the machine, remove the "
          "specification in the the Corva_config file.\n\n\n";
  body += "Once the prolog/epilog problem has been corrected, use the following  \n";
  body += "procedure to resume the startd: \n\n";
  body += "\texec:  cvrctl -h <host> reconfig.\n";
  body += "\tverify in all of the logs that there are no more errors - if any errors \n";
  body += "\t\tare found, the errors need to be fixed and the machine need to be reconfig-ed\n\n";
  body += "\tWhen reconfig has been executed with out any errors,\n\n";
  body += "\texec:  cvrctl -h <host> resume.\n";
  if (mail_administrators("Corvane Reconfig Problem", body) != 0)
    dprintfx(D_ALWAYS, "%s: the %s access error could not be mailed to the administrators.\n", myName(), kind);
}
