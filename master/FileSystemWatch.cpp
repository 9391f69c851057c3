/*
 * Turns the cluster configuration into running file-system monitors. restart_fs_monitor() retires
 * the old timer, fills a FileSystemWatch through fromCluster(), and gives the monitors from
 * buildMonitors() to a new timer. An empty directory string is the sign that a kind is not watched
 * here. Two tables drive the building: one row for each kind of directory, and one record for each
 * measure, size or inodes.
 */
#include "FileSystemWatch.h"

#include "FileSystemInodeMonitor.h"
#include "FileSystemIntervalTimer.h"
#include "FileSystemSizeMonitor.h"
#include "NotifyThreshhold.h"
#include "SuspendThreshhold.h"
#include "TerminateThreshhold.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/ScaledNumber.h"

namespace {
// One kind of directory: its flag setter and texts.
struct Kind {
  string FileSystemWatch::*dir;
  void (FileSystemMonitor::*set)(int);
  const char* initializing;
  const char* object;
  const char* not_monitored;  // null: always watched
};
// The order of the rows is the order in which directories are taken, so it decides which one
// creates a monitor and is queried by its later checks. Each initializing text is used as a format
// and must hold exactly one %s.
constexpr Kind kKinds[] = {
    {&FileSystemWatch::log, &FileSystemMonitor::setLogs,
     "Initializing file system monitor for log directory: %s\n", "log files", nullptr},
    {&FileSystemWatch::savelogs, &FileSystemMonitor::setSavelogs,
     "Initializing file system monitor for savelogs directory: %s\n", "savelog files",
     "savelogs is empty -- will not monitor\n"},
    {&FileSystemWatch::spool, &FileSystemMonitor::setSchedd,
     "Initializing file system monitor for spool directory: %s\n", "spool",
     "Schedd not running here -- will not monitor spool\n"},
    {&FileSystemWatch::execute, &FileSystemMonitor::setStartd,
     "Initializing file system monitor for execute directory: %s\n", "executable files",
     "Startd not running here -- will not monitor execute directory\n"},
    {&FileSystemWatch::history, &FileSystemMonitor::setHistory,
     "Initializing file system monitor for history directory: %s\n", "history directory",
     "Accounting not enabled here -- will not monitor history file\n"},
    {&FileSystemWatch::reservation_history, &FileSystemMonitor::setReservationHistory,
     "Initializing file system monitor for reservation history directory: %s\n",
     "reservation history directory",
     "Reservation accounting not enabled here -- will not monitor reservation history file\n"},
};

// What differs between the size and the inode monitors of a pass.
struct Measure {
  // Calls through this pointer cannot use create()'s default argument, so the query is always
  // passed.
  FileSystemMonitor* (*create)(const string&, FileSystemMonitorList&, StatFsFunction);
  const char* name;
  const char* unit;
  const char* found;
  const char* made;
};
constexpr Measure kSize = {&FileSystemSizeMonitor::create, "File System Size", "B",
                           "Found existing filesystem object for ", "Create filesystem object for "};
constexpr Measure kInode = {&FileSystemInodeMonitor::create, "Available Inodes", "",
                            "Found existing inode object for ", "Create inode object for "};

void watch(const Measure& m, const Kind& k, const string& dir, FileSystemMonitorList& list,
           const FileSystemWatch::Bounds& terminate, const FileSystemWatch::Bounds& suspend,
           const FileSystemWatch::Bounds& notify, FileSystemActions* actions, StatFsFunction query) {
  // create() does not say whether it found or made the monitor, so the list's size tells. If log
  // and spool share a file system, log takes the list from 0 to 1 and gets the thresholds; spool
  // finds it still at 1 and only sets its own flag, so the thresholds are not added twice.
  size_t before = list.size();
  FileSystemMonitor* monitor = m.create(dir, list, query);
  if (!monitor) return;
  if (list.size() == before) {
    (monitor->*k.set)(1);
    dprintfx(D_FULLDEBUG, "%s%s\n", m.found, k.object);
    return;
  }
  // Thresholds are checked in the order added here. The flag is set after them because the setter
  // only reaches thresholds that are already in the monitor.
  monitor->addThreshhold(new TerminateThreshhold(m.name, m.unit, terminate.low, terminate.high, actions));
  monitor->addThreshhold(new SuspendThreshhold(m.name, m.unit, suspend.low, suspend.high, actions));
  monitor->addThreshhold(new NotifyThreshhold(m.name, m.unit, notify.low, notify.high, actions));
  (monitor->*k.set)(1);
  dprintfx(D_FULLDEBUG, "%s%s\n", m.made, k.object);
}

string scaled(int64_t v, const char* unit) {
  return ScaledNumber(v, unit).format(ScaledNumber::DECIMAL);
}
}  // namespace

FileSystemWatch FileSystemWatch::fromCluster(const CvCluster& c, int startd_here, int schedd_here) {
  FileSystemWatch w;
  w.interval = c.filesystemInterval();
  w.size_notify = {c.filesystemNotifyLow(), c.filesystemNotifyHigh()};
  w.size_suspend = {c.filesystemSuspendLow(), c.filesystemSuspendHigh()};
  w.size_terminate = {c.filesystemTerminateLow(), c.filesystemTerminateHigh()};
  w.inode_notify = {c.inodeNotifyLow(), c.inodeNotifyHigh()};
  w.inode_suspend = {c.inodeSuspendLow(), c.inodeSuspendHigh()};
  w.inode_terminate = {c.inodeTerminateLow(), c.inodeTerminateHigh()};
  w.log = c.get_log_directory();
  // Only the value 1 counts as running here; with anything else the directory stays empty and is
  // skipped.
  if (startd_here == 1) w.execute = c.get_execute_directory();
  if (schedd_here == 1) w.spool = c.get_spool_directory();
  w.savelogs = c.get_savelogs();
  // Without the scheduling daemon the flags count as 0, so neither history directory is watched,
  // whatever the cluster's accounting setting.
  int acct = schedd_here == 1 ? c.get_acct_flags() : 0;
  if (acct & CvCluster::A_ON) w.history = directoryPart(c.get_history_path());
  if (acct & CvCluster::A_RES) w.reservation_history = directoryPart(c.get_reservation_history_path());
  return w;
}

string FileSystemWatch::directoryPart(const string& path) {
  // For "/var/acct/history" last ends at 9 and the answer is "/var/acct/"; "/history" gives "/". A
  // bare "history" leaves last at -1 and gives ".", as does an empty path.
  int last = -1;
  for (int i = 0; i < path.length(); ++i)
    if (path[i] == '/') last = i;
  return last < 0 ? string(".") : path.substr(0, last + 1);
}

void FileSystemWatch::logBounds(const char* fn) const {
  // The arguments follow the order of the format, low before high in each pair. The temporary
  // strings behind c_str() live until the whole call has ended.
  dprintfx(
      D_FULLDEBUG,
      "%s:\n\tNotify Interval = %d minute%s\n\tFilesystem Size Notify range = %s bytes to %s bytes\n"
      "\tFilesystem Size Suspend range = %s bytes to %s bytes \n"
      "\tFilesystem Size Terminate range = %s bytes to %s bytes \n"
      "\tInode Size Notify range = %s bytes to %s bytes\n\tInode Size Suspend range = %s bytes to %s bytes \n"
      "\tInode Size Terminate range = %s bytes to %s bytes \n",
      fn, interval, interval == 1 ? "" : "s", scaled(size_notify.low, "B").c_str(),
      scaled(size_notify.high, "B").c_str(), scaled(size_suspend.low, "B").c_str(),
      scaled(size_suspend.high, "B").c_str(), scaled(size_terminate.low, "B").c_str(),
      scaled(size_terminate.high, "B").c_str(), scaled(inode_notify.low, "").c_str(),
      scaled(inode_notify.high, "").c_str(), scaled(inode_suspend.low, "").c_str(),
      scaled(inode_suspend.high, "").c_str(), scaled(inode_terminate.low, "").c_str(),
      scaled(inode_terminate.high, "").c_str());
}

FileSystemMonitorList FileSystemWatch::buildMonitors(FileSystemActions* actions, StatFsFunction query) const {
  // Two lists are needed while building: sameFileSystem() compares only the file system id, so in
  // a shared list the inode create() would find the size monitor and make none of its own.
  FileSystemMonitorList sizes, inodes;
  for (const Kind& k : kKinds) {
    const string& dir = this->*k.dir;
    if (dir.empty()) {
      if (k.not_monitored) dprintfx(D_FULLDEBUG, "%s", k.not_monitored);
      continue;
    }
    dprintfx(D_FULLDEBUG, k.initializing, dir.c_str());
    watch(kSize, k, dir, sizes, size_terminate, size_suspend, size_notify, actions, query);
    watch(kInode, k, dir, inodes, inode_terminate, inode_suspend, inode_notify, actions, query);
  }
  // Three directories on two file systems give two size monitors followed by two inode monitors,
  // provided both measures apply to each.
  for (auto& m : inodes) sizes.push_back(std::move(m));
  return sizes;
}

FileSystemIntervalTimer* restart_fs_monitor(FileSystemIntervalTimer* running, FileSystemActions* actions,
                                            const char* fn) {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) {
    dprintfx(D_ALWAYS, "%s: Filesystem monitor cannot be started because cluster does not exist\n", fn);
    return running;
  }
  // Done before the period is looked at, so a new period below 1 still stops the old monitoring.
  // Once the thread is started it may delete the timer at any moment, so running must not be used
  // after this block.
  if (running) {
    running->retire();
    ThreadAttrs attrs;
    // A failed start is logged by the framework; the old timer then stays,
    // stopped.
    Thread::start(attrs, static_cast<void (*)(void*)>(&FileSystemIntervalTimer::destroy), running, 0,
                  "FileSystemIntervalTimer::destroy");
  }
  // Null tells the caller that no timer runs now.
  if (c->filesystemInterval() < 1) {
    dprintfx(D_FULLDEBUG, "%s: Filesystem monitor interval is %d minutes so no monitoring will occur.\n", fn,
             c->filesystemInterval());
    return nullptr;
  }
  // Without a stanza for this host both stay 0, which leaves only the log and saved-logs
  // directories. The stanza's reference is given back once the two values are copied.
  int startd_here = 0, schedd_here = 0;
  if (CvConfig* m = CvConfig::get_stanza(local_host_name(), CV_MachineType)) {
    startd_here = m->get_int(CV_VarStartdRunsHere);
    schedd_here = m->get_int(CV_VarScheddRunsHere);
    m->rel_ref(fn);
  }
  FileSystemWatch w = FileSystemWatch::fromCluster(*c, startd_here, schedd_here);
  w.logBounds(fn);
  return new FileSystemIntervalTimer(w.buildMonitors(actions), w.interval);
}
