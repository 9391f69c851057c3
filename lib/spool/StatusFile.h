// StatusFile is a step's status file on an execution node,
// <execute directory>/job_status.<step id>: the node's durable memory of the
// step. The execution daemon and the step's starter both write records to it
// and read them back after a restart of their own; records are keyed by the
// ids of status_data.
//
// Record semantics. Ids below END_FIXED_LEN_DATA carry fixed-length data (an
// int, a 64-bit value or a usage block); saving one again replaces it, and
// restore answers the latest. Ids above it carry variable-length data and may
// occur several times: every save adds an occurrence, restoring into a list
// collects them all in the order written, restoring into a single value
// answers the latest. Each id has one kind of data; a call of another kind
// (e.g. restoring DISPATCH_TIME into an int) fails without touching the file.
//
// Layout (all numbers big-endian, as XDR writes them):
//   header  "CVSF", version (uint32, 1)
//   record  id (int32), length (uint32), length bytes of data,
//           CRC-32 (uint32) of id, length and data
// Data: int 4 bytes, 64-bit value 8 bytes, usage block 18 x 8 bytes in
// rusage64 order, adapter window wid then lid (4 bytes each), text and byte
// blocks their bytes without terminator.
// The file is only ever appended to, never rewritten in place or replaced
// (the other process may hold it open, the daemon may be moving it); a
// replaced fixed record stays in it, superseded. Every save outside a group
// is on disk (fdatasync) before it answers, so a crash can tear only the last
// record (a group's records are written as one): a
// record that is cut short or fails its CRC ends the readable part of the
// file, and the next save cuts it off before it writes. Everything saved
// before it stays.
//
// Sharing. Several objects, also in different processes, may use one file
// at once: each operation takes an flock on the file (shared to read,
// exclusive to write). The descriptor follows the file when it is renamed
// (the move into the terminated directory); a file removed under an object
// is looked up again by its path. The cache holds the records read so far
// and is brought up to date from the file on every operation.
//
// Names. The object made from a step id leaves the execute directory empty
// until it is first needed; it is then taken from the local cluster's
// execute-directory setting (CvConfig::this_cluster, read under the caller's
// configuration lock) and kept. A step id holding '/' is refused (it would
// lead out of the directory).
//
// Results: return_code values. save answers STATUS_FILE_OK or
// STATUS_FILE_FAILURE (also when the file does not exist: save never creates
// it); restore answers STATUS_FILE_OK, STATUS_FILE_EOF when the file holds no
// such record, STATUS_FILE_NONE when there is no file, STATUS_FILE_FAILURE
// otherwise. On failure errno tells the system error where there was one, and
// the caller's variable is unchanged. A file whose header is not a status
// file's, or whose data could not be flushed to disk, marks the object
// broken: it then answers STATUS_FILE_FAILURE to every save and restore.
//
// Groups. A Group on an object gathers the saves made while it is open into
// one write and one flush when they are one logical update (a step's state
// with its exit status and usage, the records a new step starts with). See
// Group below for what a queued save answers and when it reaches the disk.
//
// Not thread-safe: one thread at a time uses an object. A caller that holds
// the process-wide thread control gives it up while a flush waits for the
// disk (sync_file, SpoolFiles.h) and has it again when the call answers. Files are created
// mode 0600 (they hold the step's environment).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/Rusage.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class FileDesc;

class StatusFile {
 public:
  enum return_code {
    STATUS_FILE_OK = 0,
    STATUS_FILE_EXISTS = 1,
    STATUS_FILE_FAILURE = 2,
    STATUS_FILE_NONE = 3,
    STATUS_FILE_EOF = 4,
  };

  enum status_data {
    USERID = 0,
    STATE = 1,
    ACCUM_USAGE = 2,
    STARTER_USAGE = 3,
    MASTER_EXIT_STATUS = 4,
    START_TIME = 5,
    STARTER_PID = 6,
    EXCLUSIVE_ACCOUNTING = 7,
    RUN_EPILOG = 8,
    RUN_UE_EPILOG = 9,
    SWITCH_TABLE = 10,
    PROLOG_RAN = 11,
    UE_PROLOG_RAN = 12,
    TASKCOUNT = 13,
    STEP_HARD_CPU_LIMIT = 14,
    STEP_SOFT_CPU_LIMIT = 15,
    MSG_LEVEL = 16,
    INITIATORS = 17,
    DISPATCH_TIME = 18,
    CHECKPOINTING = 19,
    CKPT_START_TIME = 20,
    CKPT_END_TIME = 21,
    CKPT_RETURN_CODE = 22,
    IS_PRIMARY_NODE = 23,
    JOB_KEY = 24,
    FREE_RSET = 25,
    STEP_HLEVEL = 26,
    HIERARCHICAL_STATUS = 27,
    STEP_CHILDREN = 28,
    STARTD_ENFORCE_WALL_CLOCK = 29,
    ADAPTER_PREEMPTABLE = 30,
    NETWORK_TABLES_SIZE = 31,
    ACCTING_BITS = 32,
    OLDEST_CV_VERSION = 33,
    END_FIXED_LEN_DATA = 100,
    MESSAGE = 101,
    ENV = 102,
    PROLOG_ENV = 103,
    WINDOW = 104,
    CLASS_NAME = 105,
    RSET_LIST = 106,
    SCHEDD_HOST = 107,
    PARENT_NODE_NAME = 108,
    CHILDREN_LIST = 109,
    NETWORK_TABLES = 110,
  };

  // One WINDOW record: the window id, then the adapter's logical id.
  struct _adapter_window {
    int wid = 0;
    int lid = 0;
  };

  struct by_path_t {
    explicit by_path_t() = default;
  };
  static constexpr by_path_t by_path{};

  // A status file object for a step: execute directory, file name and
  // scheduling-daemon host empty, step and job numbers 0, no descriptor, not
  // broken, empty cache. No file is touched.
  explicit StatusFile(const string& step_id);
  // An object for the existing file at path (a bare name means the current
  // directory). The step id is the file name after "job_status" and one
  // separator; the scheduling-daemon host, job and step numbers are read
  // from it (<host>.<job number>.<step number>; what does not parse stays
  // empty or 0). The file is opened when it is first used.
  StatusFile(by_path_t, const string& path);
  ~StatusFile();
  StatusFile(const StatusFile&) = delete;
  StatusFile& operator=(const StatusFile&) = delete;

  // Makes the file, empty, in the execute directory: STATUS_FILE_OK,
  // STATUS_FILE_EXISTS when a file of that name is already there (it is left
  // alone), STATUS_FILE_FAILURE when it cannot be made (nothing is left
  // behind). The new file and its directory entry are on disk on success.
  int create();
  // Removes the file and forgets the cache: STATUS_FILE_OK when the file is
  // gone (also when there was none), STATUS_FILE_FAILURE otherwise.
  int remove();
  // 1 when the file exists, else 0.
  int fileExists();
  // The full path (the bare file name while no directory is known).
  string fileName();
  // The file's own name, job_status.<step id>.
  const string& baseName() const { return file_name; }

  // Typed records; see the contract above for the results. The width of a
  // fixed-length id is that of its type: int ids take int, 64-bit ids
  // (START_TIME, STEP_HARD_CPU_LIMIT, STEP_SOFT_CPU_LIMIT, DISPATCH_TIME)
  // take int64_t (time_t), ACCUM_USAGE and STARTER_USAGE take rusage64.
  // Text and byte-block ids take string or a byte block, WINDOW takes
  // _adapter_window. Ids that carry no data and END_FIXED_LEN_DATA are
  // refused.
  int save(status_data id, int value);
  int save(status_data id, int64_t value);
  int save(status_data id, const rusage64& value);
  int save(status_data id, const string& value);
  // length bytes at data (0 < length, or 0 with any data).
  int save(status_data id, const void* data, int length);
  int save(status_data id, const _adapter_window& value);

  int restore(status_data id, int& value);
  int restore(status_data id, int64_t& value);
  int restore(status_data id, rusage64& value);
  int restore(status_data id, string& value);
  // Fills the caller's block of length bytes; the record must hold exactly
  // length bytes, else STATUS_FILE_FAILURE and nothing is copied.
  int restore(status_data id, void* data, int length);
  int restore(status_data id, _adapter_window& value);
  // Appends every occurrence of a variable-length id, in the order written;
  // STATUS_FILE_EOF (list unchanged) when there is none.
  int restore(status_data id, SimpleVector<string>& list);
  int restore(status_data id, SimpleVector<_adapter_window>& list);

  // Group gathers the saves made on one object during its lifetime into one
  // write and one flush. While a group is open a save checks its kind and
  // arguments and that the object is not broken (failing at once as
  // without a group), then queues the record and answers STATUS_FILE_OK.
  // The queued records go to the file in the order saved, in one append and
  // one flush, when commit() is called, when the outermost group on the
  // object closes, and before any restore or create of the object (remove
  // drops them). A crash before that flush loses them all; one
  // during it may keep the first of them and lose the rest, as a crash
  // between single saves would. So
  // nothing that relies on the records may be sent or done before the group
  // has committed: close it (or call commit()) first.
  //
  // commit() answers STATUS_FILE_OK when every queued record is on disk (also
  // when none was queued), else STATUS_FILE_FAILURE with errno set; the
  // failure is that of a single save (a failed flush marks the object
  // broken) and the records count as not saved. Groups may nest; an inner
  // group's end commits nothing. A group made with a null object does
  // nothing. The group lives on the object's thread, and the object
  // outlives it.
  class Group {
   public:
    explicit Group(StatusFile* file);
    ~Group();
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    int commit();

   private:
    StatusFile* file_;
  };

  const string& stepId() const { return step_id; }
  const string& executeDir() const { return execute_dir; }
  const string& scheddHost() const { return _schedd_host; }
  int stepNumber() const { return _step_number; }
  int jobNumber() const { return _job_number; }
  bool isBroken() const { return file_broken; }

 private:
  struct record {
    int id;
    std::string data;
  };

  bool nameIsSafe() const;
  bool resolveDirectory();
  // Opens the file by its path when no usable descriptor is held: 0, 1 when
  // there is no file, -1 on error.
  int openFile();
  void closeFile();
  void resetCache();
  // REQUIRES: the file's lock is held. Reads the records written since the
  // cache was last brought up to date; 0, or -1 (errno set).
  int syncCache();
  int saveRecord(status_data id, const std::string& data);
  // Appends recs after the file's last good record with one write and one
  // flush and adds them to the cache; a save's result.
  int writeRecords(const std::vector<record>& recs);
  // Writes what the open groups queued; a save's result (STATUS_FILE_OK when
  // nothing was queued).
  int flushQueued();
  // The latest occurrence of id, or null; answers the restore result in rc.
  const record* latest(status_data id, int& rc);
  // Every occurrence of id; the restore result.
  int occurrences(status_data id, std::vector<const record*>& out);
  int readable();

  string step_id;
  string execute_dir;
  string file_name;
  string _schedd_host;
  int _step_number = 0;
  int _job_number = 0;
  FileDesc* fd = nullptr;
  bool file_broken = false;
  std::vector<record> cache;
  // Open groups on this object and the records they queued.
  int group_depth_ = 0;
  std::vector<record> queued_;

  bool writable_ = false;
  // What the cache has read: the file (device, inode), the end of its last
  // good record, and the file's size at that moment.
  dev_t cache_dev_ = 0;
  ino_t cache_ino_ = 0;
  off_t cache_end_ = 0;
  off_t file_size_ = 0;
};
