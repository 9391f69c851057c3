/*
 * Carries a message from a Printer to its destination. Printer::write picks up the destination
 * under the printer's lock, lets go and hands over a heap copy of the text; PrinterToFile writes,
 * flushes and, at the size limit, rotates under its own lock. Locks nest in one order, g_def_lock
 * before a printer's lock_. A replaced printer or destination is released outside both, since that
 * may delete it. Changes to the default printer or its categories are copied into g_def_flags for
 * tests without a lock.
 */
#include "util/Printer.h"
#include "util/Ref.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
std::mutex g_def_lock;
// Holds one counted reference, taken and released by setDefPrinter.
Printer* g_def_printer = nullptr;
// The default printer's categories (0 without one). Written under
// g_def_lock, read without any lock: a test made while the categories
// change may see them before or after the change, as one made under the
// printer's lock just before or after it would.
std::atomic<DebugFlags> g_def_flags{0};

string line_header() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char buf[64];
  // Milliseconds are cut, not rounded: 45678 microseconds print as .045.
  snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d.%03d [%d:%ld] ", tmv.tm_mon + 1,
           tmv.tm_mday, tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
           static_cast<int>(tv.tv_usec / 1000), static_cast<int>(getpid()),
           static_cast<long>(syscall(SYS_gettid)));
  return string(buf);
}

// The private log at path, appended; extra adds O_TRUNC or O_EXCL. Null
// with errno set.
FILE* open_private_file(const char* path, int extra) {
  // O_NOFOLLOW makes the open fail when the last component of path is a symbolic link.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra, 0644);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, "a");
  if (!fp) {
    // close may overwrite errno, which has to report the fdopen failure.
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return fp;
}
}  // namespace

PrinterObj::PrinterObj() = default;
PrinterObj::~PrinterObj() = default;

int PrinterObj::get_ref() {
  std::lock_guard<std::mutex> g(lock_);
  return ++ref_count_;
}

int PrinterObj::rel_ref() {
  int n;
  {
    std::lock_guard<std::mutex> g(lock_);
    n = --ref_count_;
  }
  if (n < 0) abort();
  // Outside the block above, because lock_ is a member and must not be destroyed while held.
  if (n == 0) delete this;
  return n;
}

// A borrowed stream: it is not closed or rotated here, and lines get no header.
PrinterToFile::PrinterToFile(FILE* fp, const char* name, int)
    : fp_(fp), owns_fp_(false), headers_(false), name_(name) {}

PrinterToFile::PrinterToFile(const char* path, const char* mode, int max_size)
    : owns_fp_(true), headers_(true), name_(path), path_(path), max_size_(max_size) {
  // "e": the log is not inherited by the programs the daemon starts.
  string m(mode ? mode : "a");
  if (!strchr(m.c_str(), 'e')) m += "e";
  fp_ = fopen(path, m.c_str());
}

PrinterToFile::PrinterToFile(const char* path, FILE* fp, long max_size)
    : fp_(fp),
      owns_fp_(true),
      headers_(true),
      private_(true),
      name_(path),
      path_(path),
      max_size_(max_size) {}

PrinterToFile* PrinterToFile::open_private(const char* path, bool truncate, long max_size) {
  if (!path || !*path) {
    errno = EINVAL;
    return nullptr;
  }
  FILE* fp = open_private_file(path, truncate ? O_TRUNC : 0);
  if (!fp) return nullptr;
  return new PrinterToFile(path, fp, max_size);
}

bool PrinterToFile::is_open() const {
  std::lock_guard<std::mutex> g(lock_);
  return fp_ != nullptr;
}

void PrinterToFile::set_max_size(long max_size) {
  std::lock_guard<std::mutex> g(lock_);
  max_size_ = max_size;
}

PrinterToFile::~PrinterToFile() {
  if (owns_fp_ && fp_) fclose(fp_);
  fp_ = nullptr;
}

void PrinterToFile::rotate_locked() {
  if (!owns_fp_ || max_size_ <= 0 || !fp_) return;
  long pos = ftell(fp_);
  // The size is checked after a write, so no message is split: with a limit of 1000, a file at 990
  // takes a 30-byte line whole and is rotated at 1020. A failed ftell gives -1 and returns here
  // too.
  if (pos < max_size_) return;
  string old = path_ + ".old";
  if (private_) {
    // Renamed while the stream is still open, so a failed rename leaves fp_ usable.
    if (rename(path_.c_str(), old.c_str()) != 0) return;
    fclose(fp_);
    // O_EXCL: whatever stands at path now was put there by someone else
    // after the rename.
    fp_ = open_private_file(path_.c_str(), O_EXCL);
    return;
  }
  fclose(fp_);
  // The rename replaces an earlier .old, so one previous log is kept.
  rename(path_.c_str(), old.c_str());
  fp_ = fopen(path_.c_str(), "we");
}

int PrinterToFile::dprintfx(string* text) {
  int n = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (fp_ && text) {
      if (headers_) {
        // A header starts every line of the text.
        string hdr = line_header();
        // The header is built once, so all lines of one text show the same time.
        const char* p = text->c_str();
        while (*p) {
          const char* nl = strchr(p, '\n');
          // A segment includes its newline, so two newline-ended lines get two headers and no
          // empty third.
          int seg = nl ? static_cast<int>(nl - p) + 1 : static_cast<int>(strlen(p));
          n += fprintf(fp_, "%s%.*s", hdr.c_str(), seg, p);
          p += seg;
        }
      } else {
        n = fprintf(fp_, "%s", text->c_str());
      }
      fflush(fp_);
      rotate_locked();
    }
  }
  // The text is owned here on every path, also when no file is open.
  delete text;
  return n;
}

int PrinterToFile::dcopy(char* path) {
  if (!path) return -1;
  int in = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return -1;
  int rc = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!fp_) {
      errno = EBADF;
      rc = -1;
    } else {
      char buf[65536];
      ssize_t n;
      while (rc == 0 && (n = read(in, buf, sizeof buf)) != 0) {
        if (n < 0) {
          if (errno == EINTR) continue;
          rc = -1;
        } else if (fwrite(buf, 1, static_cast<size_t>(n), fp_) != static_cast<size_t>(n)) {
          rc = -1;
        }
      }
      // Buffered bytes may fail only now. Whatever was written before a failure stays in the log.
      if (fflush(fp_) != 0) rc = -1;
      rotate_locked();
    }
  }
  close(in);
  return rc;
}

Printer::Printer(PrinterObj* obj, DebugFlags flag) : obj_(obj, nullptr), debug_(0), flag_(flag) {}

Printer::~Printer() {
  obj_.reset();
  if (catd_ != reinterpret_cast<nl_catd>(-1)) catclose(catd_);
}

int Printer::initialize(int, const DaemonLog& log) {
  DebugFlags flags = parse_debug_flags(log._debug_flags.c_str());
  Ref<PrinterObj> fresh;
  if (!log._file_name.empty()) {
    auto* file = new PrinterToFile(log._file_name.c_str(), log._truncate ? "w" : "a", log._max);
    if (!file->is_open()) {
      // No reference has been taken yet, hence the plain delete; the printer keeps its former
      // destination and categories.
      delete file;
      return -1;
    }
    fresh = Ref<PrinterObj>(file, nullptr);
  }
  Ref<PrinterObj> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Without a file name only the categories change.
    if (fresh) {
      old = std::move(obj_);
      obj_ = std::move(fresh);
    }
    debug_ = flags;
  }
  // Called after lock_ is released: publishFlags takes g_def_lock and then lock_, which one thread
  // cannot lock twice.
  publishFlags();
  // The old destination goes outside the lock.
  old.reset();
  return 0;
}

void Printer::catalog(const char* catalogue, const char* program, int) {
  if (program) set_dprintf_command(program);
  nl_catd c = catopen(catalogue ? catalogue : "corva.cat", NL_CAT_LOCALE);
  std::lock_guard<std::mutex> g(lock_);
  // Closed under lock_, so no catalog_text call is still reading from it.
  if (catd_ != reinterpret_cast<nl_catd>(-1)) catclose(catd_);
  catd_ = c;
}

string Printer::catalog_text(int set, int number, const char* default_text) {
  std::lock_guard<std::mutex> g(lock_);
  if (catd_ == reinterpret_cast<nl_catd>(-1)) return string(default_text);
  return string(catgets(catd_, set, number, default_text));
}

void Printer::set_debug_flags(DebugFlags flags) {
  {
    std::lock_guard<std::mutex> g(lock_);
    debug_ = flags;
  }
  publishFlags();
}

void Printer::publishFlags() {
  // The process-wide lock before the printer's, as setDefPrinter takes them.
  std::lock_guard<std::mutex> g(g_def_lock);
  // Reads the categories afresh under g_def_lock, so when two changes race, the later publisher
  // cannot store a stale value.
  if (g_def_printer == this) g_def_flags.store(debug_flags(), std::memory_order_relaxed);
}

bool Printer::defaultFlagIsSet(DebugFlags flags) {
  if (flags & (D_ALWAYS | D_ERROR)) return true;
  return (flags & ~D_CATALOG & g_def_flags.load(std::memory_order_relaxed)) != 0;
}

DebugFlags Printer::debug_flags() const {
  std::lock_guard<std::mutex> g(lock_);
  return debug_;
}

bool Printer::flag_is_set(DebugFlags flags) const {
  // D_CATALOG is dropped so that it cannot enable a message by itself.
  flags &= ~D_CATALOG;
  if (flags & (D_ALWAYS | D_ERROR)) return true;
  std::lock_guard<std::mutex> g(lock_);
  return (flags & debug_) != 0;
}

void Printer::write(DebugFlags flags, const string& text) {
  Ref<PrinterObj> obj;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (disabled_ || !obj_) return;
    // This reference keeps the destination alive if initialize replaces it during the write, which
    // runs without the printer's lock.
    obj = obj_;
  }
  obj->dprintfx(new string(text));
}

int Printer::dcopy(const char* path) {
  Ref<PrinterObj> obj;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (disabled_ || !obj_) return -1;
    obj = obj_;
  }
  return obj->dcopy(const_cast<char*>(path));
}

void Printer::disablePrint() {
  std::lock_guard<std::mutex> g(lock_);
  disabled_ = true;
}

void Printer::enablePrint() {
  std::lock_guard<std::mutex> g(lock_);
  disabled_ = false;
}

void Printer::enablePrint(int on) {
  std::lock_guard<std::mutex> g(lock_);
  disabled_ = on == 0;
}

DebugFlags Printer::getPrintFlags() const {
  std::lock_guard<std::mutex> g(lock_);
  return disabled_ ? 0 : debug_ | D_ALWAYS;
}

int Printer::get_ref() {
  std::lock_guard<std::mutex> g(lock_);
  return ++ref_count_;
}

int Printer::rel_ref() {
  int n;
  {
    std::lock_guard<std::mutex> g(lock_);
    n = --ref_count_;
  }
  if (n < 0) abort();
  if (n == 0) delete this;
  return n;
}

Printer* Printer::defPrinter() {
  std::lock_guard<std::mutex> g(g_def_lock);
  return g_def_printer;
}

Printer* Printer::refDefPrinter() {
  std::lock_guard<std::mutex> g(g_def_lock);
  // Counted under g_def_lock, so setDefPrinter cannot release the last reference between reading
  // the pointer and counting.
  if (g_def_printer) g_def_printer->get_ref();
  return g_def_printer;
}

void Printer::setDefPrinter(Printer* p) {
  Printer* old;
  {
    std::lock_guard<std::mutex> g(g_def_lock);
    old = g_def_printer;
    // Taken before the old reference goes: reinstalling the same printer at count 1 goes to 2 and
    // back, never to 0.
    if (p) p->get_ref();
    g_def_printer = p;
    g_def_flags.store(p ? p->debug_flags() : 0, std::memory_order_relaxed);
  }
  // May delete the old printer and its destination, so it waits until g_def_lock is free.
  if (old) old->rel_ref();
}
