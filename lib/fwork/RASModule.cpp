/*
 * Buffers rendered messages in memory and appends them to a log file that is rotated by message
 * count. Printing puts text on the queue; the writer thread, an explicit flush or finalize swaps
 * the whole queue out and writes it under the file mutex. Rotation happens inside that write and
 * may start a child process, which later flushes reap. Where locks nest, the file mutex comes
 * before the queue mutex, the flag semaphore and the loader mutex. The flags decide whether a
 * print is queued, and finalize ends it all in a fixed order.
 */
#include "fwork/RASModule.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "thread/BoundedChild.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {

std::atomic<RASModule*> g_default_module{nullptr};

// The writer's idle bound: a lone message waits at most this long.
constexpr int kIdleFlushMs = 10000;

}  // namespace

// A queue size below 1 becomes 1: with 0, writerLoop would never wait and would spin on an empty
// queue. A null or empty mode becomes "w".
RASModule::RASModule(const char* log_path, int max_queue_size, int max_log_cnt, const char* loading_prog,
                     const char* interpreter_prog, const char* mode)
    : _log_path(log_path),
      _mode(mode && *mode ? mode : "w"),
      _loading_prog(loading_prog),
      _interpreter_prog(interpreter_prog),
      _max_queue_size(max_queue_size > 0 ? max_queue_size : 1),
      _max_log_cnt(max_log_cnt),
      _ras_flag_sem(1, 0, Semaphore::SEM_DEFAULT) {}

RASModule::~RASModule() {
  finalize();
  // The exchange clears the default only if it still is this module. It needs a local copy because
  // a failed exchange overwrites its first argument.
  RASModule* self = this;
  g_default_module.compare_exchange_strong(self, nullptr);
  for (string* s : _msg_queue) delete s;
}

void RASModule::setDefRASModule(RASModule* module) {
  g_default_module = module;
}
RASModule* RASModule::getDefRASModule() {
  return g_default_module.load();
}

int RASModule::processTraceFlags(const char* trace_setting) {
  int flags = 0;
  string text(trace_setting);
  const char* s = text.c_str();
  while (*s) {
    while (*s && (isspace(static_cast<unsigned char>(*s)) || *s == ',')) s++;
    const char* start = s;
    while (*s && !isspace(static_cast<unsigned char>(*s)) && *s != ',') s++;
    // Reached with an empty word only when the text ends in separators, as in "JOBLIFE_CYCLE, ".
    if (s == start) break;
    string word(start, static_cast<int>(s - start));
    if (strcasecmpx(word.c_str(), "DISPATCHING_CYCLE") == 0)
      flags |= DISPATCHING_CYCLE;
    else if (strcasecmpx(word.c_str(), "JOBLIFE_CYCLE") == 0)
      flags |= JOBLIFE_CYCLE;
    else
      dprintfx(D_ALWAYS, "RAS: unknown RAS trace flag %s ignored.\n", word.c_str());
  }

  TracedLock g(_ras_flag_sem, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "Trace Flags");
  _enable_flag = flags;
  _enable_flag_init = flags;
  _is_enable_init = flags != 0;
  _is_enable = flags != 0;
  // Released before the file mutex is taken: rotateLocked takes this semaphore while holding that
  // mutex, and the opposite nesting could deadlock.
  g.release();

  // A log that could not be opened (or reopened after a rotation) is tried
  // again at the next call, so a reconfiguration can bring RAS back.
  _ras_file_mtx.lock();
  bool open = _fp != nullptr;
  if (!open) open = openLogLocked();
  _ras_file_mtx.unlock();
  if (!open) return -1;

  _ras_exit_mtx.lock();
  bool finalized = _finalized;
  // A thread id already set keeps a repeated call from starting a second writer; a failed start
  // leaves it negative, so the next call tries again.
  bool start = !finalized && !_writer_running && writingThreadId < 0;
  if (start) {
    ThreadAttrs attrs;
    // Set before the start, so that finalize can't miss a writer that is just coming up.
    _writer_running = true;
    writingThreadId = Thread::start(attrs, writer_entry, this, 0, "RAS writer");
    if (writingThreadId < 0) _writer_running = false;
  }
  _ras_exit_mtx.unlock();
  if (finalized) return -1;
  if (start) {
    _ras_msg_queue_mtx.lock();
    // Until this is set, queueMsg writes a full queue itself.
    _writer_started = writingThreadId >= 0;
    _ras_msg_queue_mtx.unlock();
    if (writingThreadId < 0)
      dprintfx(D_ALWAYS,
               "RAS: cannot start the RAS writer thread; messages are written as they are queued.\n");
  }
  setEnvReady(true);
  return 0;
}

bool RASModule::isEnvEnabled() {
  TracedLock g(_ras_flag_sem, TracedLock::READ, "bool RASModule::isEnvEnabled()", 284, "Check ENV", 286);
  bool r = _is_env_ready;
  return r;
}

bool RASModule::getEnable() {
  TracedLock g(_ras_flag_sem, TracedLock::READ, "bool RASModule::getEnable()", 304, "Get Enable", 306);
  bool r = _is_env_ready && _is_enable;
  return r;
}

bool RASModule::isEnabledJL() {
  TracedLock g(_ras_flag_sem, TracedLock::READ, "bool RASModule::isEnabledJL()", 346, "Check JL", 348);
  bool r = _is_env_ready && _is_enable && (_enable_flag & JOBLIFE_CYCLE) != 0;
  return r;
}

void RASModule::setEnable(bool on) {
  TracedLock g(_ras_flag_sem, TracedLock::WRITE, "void RASModule::setEnable(bool)", 298, "Set Enable", 300);
  _is_enable = on;
}

void RASModule::setEnvReady(bool ready) {
  TracedLock g(_ras_flag_sem, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "Set ENV");
  _is_env_ready = ready;
}

int RASModule::printMsg(RASMsg* m, const char* function, int line) {
  if (!m) return -1;
  if (function || line != 0) m->setFuncInfo(function, line);
  string text = m->toString();
  if (!getEnable()) return -1;
  int len = text.length();
  queueMsg(new string(text));
  return len;
}

int RASModule::printBRISKMsg(RASMsg* m) {
  if (!m) return -1;
  if (!isEnvEnabled()) return -1;
  bool was_enabled = getEnable();
  // Logging is switched on for the whole module while m is rendered and queued, then switched off
  // again.
  if (!was_enabled) setEnable(true);
  string text = m->toString();
  int rc = -1;
  if (getEnable()) {
    rc = text.length();
    queueMsg(new string(text));
  }
  if (!was_enabled) setEnable(false);
  return rc;
}

void RASModule::queueMsg(string* text) {
  if (!text) return;
  _ras_msg_queue_mtx.lock();
  // The text belongs to this method by now, so a message that comes after the final write is freed
  // here.
  if (_queue_closed) {
    _ras_msg_queue_mtx.unlock();
    delete text;
    return;
  }
  _msg_queue.push_back(text);
  _curr_queue_cnt++;
  // With a size of 10, the tenth waiting message wakes the writer.
  bool full = _curr_queue_cnt >= _max_queue_size;
  if (full) _ras_msg_queue_cnd.signal();
  bool no_writer = !_writer_started;
  _ras_msg_queue_mtx.unlock();
  // Called after the unlock because flush takes the file mutex and then this queue mutex again.
  if (full && no_writer) flush();
}

int RASModule::flush() {
  _ras_file_mtx.lock();
  int n = writeQueuedLocked(false);
  _ras_file_mtx.unlock();
  reapLoaders(false);
  return n;
}

void RASModule::finalize() {
  // The flag makes a second call return at once and keeps processTraceFlags from starting a writer
  // from here on.
  _ras_exit_mtx.lock();
  if (_finalized) {
    _ras_exit_mtx.unlock();
    return;
  }
  _finalized = true;
  _ras_exit_mtx.unlock();

  setEnvReady(false);

  _ras_msg_queue_mtx.lock();
  _writer_stop = true;
  _ras_msg_queue_cnd.broadcast();
  _ras_msg_queue_mtx.unlock();

  // Waits with neither the file nor the queue mutex held, since the writer may need both to finish
  // its last flush.
  _ras_exit_mtx.lock();
  while (_writer_running) _ras_exit_cnd.wait(_ras_exit_mtx);
  _ras_exit_mtx.unlock();

  _ras_file_mtx.lock();
  // Emptying and closing the queue happen under one lock, so no message can slip in between and be
  // left behind.
  writeQueuedLocked(true);
  if (_fp) {
    fclose(_fp);
    _fp = nullptr;
  }
  _end_time = time(nullptr);
  if (_lost_msgs > 0)
    dprintfx(D_ALWAYS, "RAS: %ld RAS messages could not be written to %s.\n", _lost_msgs, _log_path.c_str());
  _ras_file_mtx.unlock();
  reapLoaders(true);
}

void RASModule::writer_entry(void* self) {
  static_cast<RASModule*>(self)->writerLoop();
}

void RASModule::writerLoop() {
  _ras_msg_queue_mtx.lock();
  while (!_writer_stop) {
    // The wait is skipped when the queue filled up during the last flush: that signal found nobody
    // waiting, and the messages would sit until the timeout.
    if (_curr_queue_cnt < _max_queue_size) _ras_msg_queue_cnd.timedwait(_ras_msg_queue_mtx, kIdleFlushMs);
    if (_writer_stop || _curr_queue_cnt == 0) continue;
    _ras_msg_queue_mtx.unlock();
    flush();
    _ras_msg_queue_mtx.lock();
  }
  _ras_msg_queue_mtx.unlock();
  // finalize writes what is left once the writer has gone.
  _ras_exit_mtx.lock();
  // The writer's last step: once finalize sees this cleared, it goes on to close the file.
  _writer_running = false;
  _ras_exit_cnd.broadcast();
  _ras_exit_mtx.unlock();
}

int RASModule::writeQueuedLocked(bool close_queue) {
  std::deque<string*> batch;
  _ras_msg_queue_mtx.lock();
  // The swap keeps the queue mutex short, so other threads can go on printing while the batch is
  // written to disk.
  batch.swap(_msg_queue);
  _curr_queue_cnt = 0;
  if (close_queue) _queue_closed = true;
  _ras_msg_queue_mtx.unlock();
  for (string* s : batch) {
    writeLineLocked(*s);
    delete s;
  }
  if (_fp) fflush(_fp);
  return static_cast<int>(batch.size());
}

void RASModule::writeLineLocked(const string& line) {
  // The log can be closed in the middle of a batch, when a rotation fails to reopen it; the
  // remaining lines are then counted as lost.
  if (!_fp) {
    _lost_msgs++;
    return;
  }
  if (fwrite(line.c_str(), 1, static_cast<size_t>(line.length()), _fp) !=
      static_cast<size_t>(line.length())) {
    _lost_msgs++;
    return;
  }
  _curr_log_cnt++;
  // With a limit of 1000, the 1000th line still goes to the old file and the next one opens the
  // new file's count.
  if (_max_log_cnt > 0 && _curr_log_cnt >= _max_log_cnt) rotateLocked();
}

bool RASModule::openLogLocked() {
  struct stat st;
  // Only a "w" mode would truncate earlier records; an empty file isn't worth a rotated name.
  if (_mode[0] == 'w' && stat(_log_path.c_str(), &st) == 0 && st.st_size > 0) moveAsideLocked();
  // "e": the log is not inherited by programs the daemon starts.
  string mode = _mode + "e";
  _fp = fopen(_log_path.c_str(), mode.c_str());
  if (!_fp) {
    dprintfx(D_ALWAYS, "RAS: cannot open RAS log %s in mode %s, errno = %d [%s].\n", _log_path.c_str(),
             _mode.c_str(), errno, strerror(errno));
    return false;
  }
  _curr_log_cnt = 0;
  _start_time = time(nullptr);
  return true;
}

void RASModule::rotateLocked() {
  fclose(_fp);
  _fp = nullptr;
  _end_time = time(nullptr);
  bool moved = moveAsideLocked();
  // When the full log could not be moved, a "w" reopen would destroy it.
  string mode = string(moved ? _mode.c_str() : "a") + "e";
  _fp = fopen(_log_path.c_str(), mode.c_str());
  if (!_fp) {
    dprintfx(D_ALWAYS, "RAS: cannot reopen RAS log %s, errno = %d [%s]; RAS logging stops.\n",
             _log_path.c_str(), errno, strerror(errno));
    // Later prints answer -1 until processTraceFlags manages to open the log again.
    setEnvReady(false);
    return;
  }
  _curr_log_cnt = 0;
  _start_time = time(nullptr);
}

bool RASModule::moveAsideLocked() {
  string rotated;
  struct stat st;
  do {
    // The number carries on from the last rotation. If .1 and .2 exist at the first one, the log
    // becomes .3; lstat makes a dangling link count as taken too.
    _rotate_seq++;
    rotated = string::format("%s.%d", _log_path.c_str(), _rotate_seq);
  } while (lstat(rotated.c_str(), &st) == 0);
  if (rename(_log_path.c_str(), rotated.c_str()) != 0) {
    dprintfx(D_ALWAYS, "RAS: cannot rename RAS log %s to %s, errno = %d [%s].\n", _log_path.c_str(),
             rotated.c_str(), errno, strerror(errno));
    return false;
  }
  handToLoaderLocked(rotated);
  return true;
}

void RASModule::handToLoaderLocked(const string& rotated) {
  if (_loading_prog.empty() || access(_loading_prog.c_str(), R_OK) != 0) return;
  // The daemons run as root: a bare interpreter name would be looked up in
  // whatever PATH the daemon was started with.
  if (_interpreter_prog.empty() || _interpreter_prog[0] != '/') {
    dprintfx(D_ALWAYS, "RAS: the interpreter \"%s\" is not an absolute path; %s is kept for %s.\n",
             _interpreter_prog.c_str(), rotated.c_str(), _loading_prog.c_str());
    return;
  }
  BoundedChild::Options o;
  o.argv = {_interpreter_prog.c_str(), _loading_prog.c_str(), rotated.c_str()};
  int rc = 0;
  pid_t pid = BoundedChild::start(o, &rc);
  if (rc != 0) {
    dprintfx(D_ALWAYS, "RAS: cannot start %s %s for %s, errno = %d [%s].\n", _interpreter_prog.c_str(),
             _loading_prog.c_str(), rotated.c_str(), rc, strerror(rc));
    return;
  }
  _ras_loading_mtx.lock();
  _loader_pids.push_back(pid);
  _ras_loading_mtx.unlock();
}

void RASModule::reapLoaders(bool final) {
  _ras_loading_mtx.lock();
  for (auto it = _loader_pids.begin(); it != _loader_pids.end();) {
    int status;
    // A child still running gives 0 and stays on the list. An error other than EINTR means there
    // is nothing left to wait for, so the pid is dropped.
    pid_t r = waitpid(*it, &status, WNOHANG);
    if (r == *it || (r < 0 && errno != EINTR)) {
      if (r == *it && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        dprintfx(D_ALWAYS, "RAS: loading program %s ended with status 0x%x.\n", _loading_prog.c_str(),
                 status);
      it = _loader_pids.erase(it);
    } else {
      ++it;
    }
  }
  if (final && !_loader_pids.empty())
    dprintfx(D_FULLDEBUG, "RAS: %zu loading programs still run at finalize.\n", _loader_pids.size());
  _ras_loading_mtx.unlock();
}
