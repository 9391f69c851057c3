// Printers: where a process's messages go.
//
// A PrinterObj is a destination (a file, standard output, standard error); a
// Printer holds one destination, the enabled debug categories and the message
// catalogue. The process has one default printer (Printer::defPrinter), which
// dprintfx writes through. Printers and destinations are reference counted:
// a Printer takes one reference on its destination and releases it when it is
// destroyed; setDefPrinter takes a reference on the new default and releases
// the old one.
// Thread-safe: writes are serialised by the destination's own mutex; changing
// the default printer is guarded by a process-wide lock. The default
// printer's debug categories are also kept in one atomic word, so that the
// test of a category (defaultFlagIsSet), made for nearly every field a
// stream routes, takes no lock; the word follows every change of the
// default printer or of its categories.
#pragma once

#include <cstdio>
#include <mutex>
#include <nl_types.h>

#include "util/Debug.h"
#include "util/Ref.h"
#include "util/String.h"

class PrinterObj {
 public:
  PrinterObj();
  virtual ~PrinterObj();
  virtual int open(char* name) { return 0; }
  // Writes the text, which the destination takes over (and deletes).
  virtual int dprintfx(string* text) = 0;
  virtual const char* getName() const { return ""; }
  virtual FILE* get_fp() { return nullptr; }
  virtual void flushPrint() {}
  // Appends the contents of the file at path to the destination: 0, or -1
  // when the file cannot be opened or the copy fails (the default: a
  // destination that cannot copy).
  virtual int dcopy(char*) { return -1; }
  int get_ref();
  int rel_ref();  // deletes itself at 0; below 0 aborts

 protected:
  mutable std::mutex lock_;
  int ref_count_ = 0;
};

// A destination over a FILE. With a path it opens and owns the file, rotates
// it to "<path>.old" when it grows past max_size bytes (0 = no limit) and adds
// a header (time, process id, thread id) to every line. dcopy copies a file's
// bytes as they are (no headers; a symbolic link is not followed), under the
// destination's lock so no message is written into the middle of it, then
// rotates as a message would.
//
// open_private opens a log that a root daemon keeps in a directory others
// may write in: appended (emptied when truncate), a symbolic link at path
// refused, created with mode 0644 at most whatever the umask. Its rotation
// renames path to "<path>.old" and creates path afresh only where nothing
// stands: a link or file put there in between is refused, never followed
// or truncated, and the destination is closed (is_open() false; later
// writes and copies fail) until its owner opens the log again. When the
// rename fails the log goes on where it is and the rotation is tried again
// at the next write. open_private answers a destination with no reference
// taken (as new does), or null with errno set.
class PrinterToFile : public PrinterObj {
 public:
  PrinterToFile(FILE* fp, const char* name, int flag);
  PrinterToFile(const char* path, const char* mode, int max_size = 0);
  static PrinterToFile* open_private(const char* path, bool truncate, long max_size);
  ~PrinterToFile() override;
  int dprintfx(string* text) override;
  int dcopy(char* path) override;
  const char* getName() const override { return name_.c_str(); }
  FILE* get_fp() override { return fp_; }
  // Under the destination's lock: a rotation may close the file.
  bool is_open() const;
  const char* path() const { return path_.c_str(); }
  // A new size limit (0 = none), taken at the next write or copy; under the
  // destination's lock, so a write or copy in progress finishes with the
  // limit it began with.
  void set_max_size(long max_size);

 private:
  PrinterToFile(const char* path, FILE* fp, long max_size);
  void rotate_locked();

  FILE* fp_ = nullptr;
  bool owns_fp_ = false;
  bool headers_ = false;
  bool private_ = false;
  string name_;
  string path_;
  long max_size_ = 0;
};

class PrinterToStdout : public PrinterToFile {
 public:
  PrinterToStdout() : PrinterToFile(stdout, "stdout", 1) {}
};

class PrinterToStderr : public PrinterToFile {
 public:
  PrinterToStderr() : PrinterToFile(stderr, "stderr", 1) {}
  int open(char*) override { return 0; }
};

// The log settings a daemon hands to its printer.
struct DaemonLog {
  string _file_name;
  string _debug_flags;
  int _max = 0;
  int _truncate = 0;
  int _max_buffer_log = 0;
};

class Printer {
 public:
  // Takes one reference on obj (which may be null: nothing is written).
  Printer(PrinterObj* obj, DebugFlags flag);
  virtual ~Printer();

  // Opens the destination described by log: the file (appended, or truncated
  // when _truncate is set) and the debug categories. Answers 0 or -1.
  int initialize(int flag, const DaemonLog& log);
  // Opens the message catalogue; a missing catalogue leaves the built-in texts.
  void catalog(const char* catalogue, const char* program, int flag);
  // A copy of the text, taken under the printer's lock: catalog() may close
  // the catalogue the moment it is released.
  string catalog_text(int set, int number, const char* default_text);

  void set_debug_flags(DebugFlags flags);
  DebugFlags debug_flags() const;
  bool flag_is_set(DebugFlags flags) const;

  void write(DebugFlags flags, const string& text);
  // The destination's dcopy of the file at path: 0, or -1 (also without a
  // destination or while printing is disabled).
  int dcopy(const char* path);
  void disablePrint();
  void enablePrint();
  // on 0 disables printing, anything else enables it.
  void enablePrint(int on);
  // 0 while printing is disabled, else the categories (D_ALWAYS always
  // among them).
  DebugFlags getPrintFlags() const;
  // Writes the buffered log to its file: 0 when written, -3 when no log
  // buffer is kept (this printer writes every message at once, so it
  // always answers -3), -4 when the buffer is empty, other nonzero results
  // for a failed write.
  int dumpLogsToFile() { return -3; }

  int get_ref();
  int rel_ref();

  // The default printer without a reference: good only for comparing, since
  // setDefPrinter may delete it at any moment. To use it, take
  // refDefPrinter() and rel_ref() it afterwards.
  static Printer* defPrinter();
  // The default printer with one reference taken for the caller (or null).
  static Printer* refDefPrinter();
  // Installs p as the default printer (null removes it).
  static void setDefPrinter(Printer* p);
  // Whether a message of flags goes out through the default printer: always
  // for D_ALWAYS and D_ERROR, otherwise when the default printer has one of
  // the categories on (never without a default printer). Takes no lock.
  static bool defaultFlagIsSet(DebugFlags flags);

 private:
  // Copies this printer's categories into the word defaultFlagIsSet reads
  // when it is the default printer. Call without lock_ held.
  void publishFlags();

  Ref<PrinterObj> obj_;
  DebugFlags debug_;
  [[maybe_unused]] DebugFlags flag_;  // the constructor's flag, kept as given
  bool disabled_ = false;
  nl_catd catd_ = reinterpret_cast<nl_catd>(-1);
  mutable std::mutex lock_;
  int ref_count_ = 0;
};

class CvPrinter : public Printer {
 public:
  CvPrinter(PrinterObj* obj, DebugFlags flag) : Printer(obj, flag) {}
};
