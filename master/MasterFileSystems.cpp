// The file-system monitor's set-up on every configuration pass, and the
// switches its Suspend and Terminate thresholds use.
#include "BinaryControlCommand.h"
#include "DaemonProcess.h"
#include "FileSystemActions.h"
#include "FileSystemIntervalTimer.h"
#include "FileSystemWatch.h"
#include "Master.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/ConfigHold.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/Ref.h"

namespace {
constexpr int kRetries = 3;

// The master as its thresholds see it.
class MasterActions : public FileSystemActions {
 public:
  explicit MasterActions(Master& m) : m_(m) {}
  void sendDrainCommand(int d) override { m_.sendDrainCommand(d); }
  void sendResumeCommand(int d) override { m_.sendResumeCommand(d); }
  int enableLogs(int on) override { return m_.enableLogs(on); }
  void enableSavelogs(int on) override { m_.enableSavelogs(on); }
  void enableAccounting(int on) override { m_.enableAccounting(on); }
  void enableReservationAccounting(int on) override { m_.enableReservationAccounting(on); }
  void sigShutdown(int rc) override { m_.sigShutdown(rc); }
  void mail_to_admin(const string& subject, const string& body, int lines) override {
    m_.mail_to_admin(subject, body, lines);
  }

 private:
  Master& m_;
};

// One on/off order of code, for each daemon of the table in this order:
// execution daemon, scheduling daemon, central manager, region manager
// (all = false: the scheduling daemon only). A queue that takes an order
// holds its own reference; one that does not leaves it to the handle here.
void send_switch(Master& m, int code, int on, bool all, const char* fn) {
  TracedLock g(m.daemon_list_lock, TracedLock::READ, fn, __LINE__, "daemon_list_lock");
  auto order = [&] {
    return Ref<BinaryControlCommand>(new BinaryControlCommand(code, on != 0, kRetries), fn);
  };
  if (all && m.daemon_processes[Master::STARTD]) m.queueStartd(order().get());
  if (m.daemon_processes[Master::SCHEDD]) m.queueSchedd(order().get());
  if (all && m.daemon_processes[Master::CM]) m.queueNegotiator(order().get());
  if (all && m.daemon_processes[Master::REGMGR]) m.queueRegionalManager(order().get());
}
}  // namespace

void Master::start_fs_monitor() {
  // Every timer's thresholds point at it, also while a replaced timer is
  // deleted on its own thread: it is never deleted.
  static MasterActions* actions = new MasterActions(*this);
  fs_timer = restart_fs_monitor(fs_timer, actions, __PRETTY_FUNCTION__);
}

void Master::stop_fs_monitor() {
  // The timer is replaced only under the Configuration lock held exclusive.
  ConfigHold hold(__PRETTY_FUNCTION__);
  if (fs_timer) fs_timer->retire();
}

int Master::enableLogs(int on) {
  send_switch(*this, ControlLogCmd, on, true, __PRETTY_FUNCTION__);
  auto printer = Ref<Printer>::adopt(Printer::refDefPrinter(), nullptr);
  if (!printer) return 1;
  bool printed = printer->getPrintFlags() != 0;
  if (printed && on == 0) {
    dprintfx(D_ALWAYS, "Logs being turned off\n\n--------------------\n\n");
    printer->enablePrint(0);
  } else if (!printed && on != 0) {
    printer->enablePrint(on);
    dprintfx(D_ALWAYS, "++++++++++++++++++++\n\nResuming logs\n");
  }
  return printed ? 1 : 0;
}

void Master::enableSavelogs(int on) {
  send_switch(*this, ControlSavelogCmd, on, true, __PRETTY_FUNCTION__);
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return;
  dprintfx(D_ALWAYS,
           on ? "Request received to resume save logs\n" : "Request received to disable save logs\n");
  c->enableSavelogs(on ? 1 : 0);
}

void Master::enableAccounting(int on) {
  send_switch(*this, ControlAccountingCmd, on, false, __PRETTY_FUNCTION__);
}

void Master::enableReservationAccounting(int on) {
  send_switch(*this, ControlReservationAccountingCmd, on, false, __PRETTY_FUNCTION__);
}
