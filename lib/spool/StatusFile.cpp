/*
 * Keeps the status of a job step as a log of typed records behind a short header. A save checks
 * that the id fits the value's type, encodes it big-endian and appends it under an exclusive lock,
 * or queues it while a Group is open. A restore writes out the queue, reads what the file gained
 * since the last look into the cache under a shared lock, and answers from the cache. Header and
 * records are checked while reading, and a damaged tail is cut off by the next save. Once
 * file_broken is set, saves and restores fail until create or remove clears it.
 */
#include "spool/StatusFile.h"
#include "spool/SpoolFiles.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

namespace {

constexpr char kMagic[4] = {'C', 'V', 'S', 'F'};
constexpr uint32_t kVersion = 1;
// Four bytes of magic and four of version; the first record starts here.
constexpr off_t kHeaderBytes = 8;
// id and length before the data, CRC after it.
constexpr off_t kRecordOverhead = 12;
// Far above anything a step records; a length beyond it is a torn header.
constexpr uint32_t kMaxRecordBytes = 64u << 20;
constexpr const char kPrefix[] = "job_status.";

// The payload an id may carry: INT is 4 bytes, INT64 8, USAGE 18 values of 8 bytes (144), WINDOW
// two 4-byte numbers, BLOB any length up to the record limit. An id of kind NONE is refused by
// every save and restore.
enum class Kind { NONE, INT, INT64, USAGE, BLOB, WINDOW };

// The switch runs before the range tests, so an id named in it keeps its own kind even when its
// number lies in one of the ranges. A new id inside the first range counts as INT unless it gets a
// case here.
Kind kindOf(int id) {
  switch (id) {
    case StatusFile::START_TIME:
    case StatusFile::STEP_HARD_CPU_LIMIT:
    case StatusFile::STEP_SOFT_CPU_LIMIT:
    case StatusFile::DISPATCH_TIME:
      return Kind::INT64;
    case StatusFile::ACCUM_USAGE:
    case StatusFile::STARTER_USAGE:
      return Kind::USAGE;
    case StatusFile::EXCLUSIVE_ACCOUNTING:
    case StatusFile::PROLOG_RAN:
    case StatusFile::UE_PROLOG_RAN:
    case StatusFile::INITIATORS:
      return Kind::NONE;
    case StatusFile::WINDOW:
      return Kind::WINDOW;
    default:
      break;
  }
  if (id >= StatusFile::USERID && id <= StatusFile::OLDEST_CV_VERSION) return Kind::INT;
  if (id > StatusFile::END_FIXED_LEN_DATA && id <= StatusFile::NETWORK_TABLES) return Kind::BLOB;
  return Kind::NONE;
}

// Table for the reflected CRC-32, built on the first call. The array is static because the pointer
// to it outlives the lambda that fills it.
const uint32_t* crcTable() {
  static const auto table = [] {
    static uint32_t t[256];
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// The inversion on entry and exit lets calls be chained: crc32(crc32(0, a), b) equals the CRC of a
// followed by b. syncCache relies on this, having header and data in separate buffers.
uint32_t crc32(uint32_t crc, const void* data, size_t n) {
  const uint32_t* t = crcTable();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = t[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void put32(std::string& out, uint32_t v) {
  uint32_t be = htobe32(v);
  out.append(reinterpret_cast<const char*>(&be), 4);
}
void put64(std::string& out, uint64_t v) {
  uint64_t be = htobe64(v);
  out.append(reinterpret_cast<const char*>(&be), 8);
}
// Copied with memcpy because p may be unaligned, as for the CRC behind data of odd length.
uint32_t get32(const char* p) {
  uint32_t be;
  memcpy(&be, p, 4);
  return be32toh(be);
}
uint64_t get64(const char* p) {
  uint64_t be;
  memcpy(&be, p, 8);
  return be64toh(be);
}

// The CRC covers id, length and data, so damage to any of them shows. An INT record takes 4 + 4 +
// 4 + 4 = 16 bytes. Changing this layout means changing syncCache and kRecordOverhead with it.
std::string encodeRecord(int id, const std::string& data) {
  std::string r;
  r.reserve(kRecordOverhead + data.size());
  put32(r, static_cast<uint32_t>(id));
  put32(r, static_cast<uint32_t>(data.size()));
  r += data;
  put32(r, crc32(0, r.data(), r.size()));
  return r;
}

// save and restore copy a rusage64 to and from an int64_t array with memcpy, which needs equal
// sizes and no padding.
static_assert(sizeof(rusage64) == Rusage::kValues * sizeof(int64_t), "rusage64 is 18 packed 64-bit values");

// Reads exactly n bytes at off; 1, 0 when the file ends first, -1 on error.
int preadAll(int fd, char* buf, size_t n, off_t off) {
  while (n > 0) {
    ssize_t got = ::pread(fd, buf, n, off);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) return 0;
    buf += got;
    n -= static_cast<size_t>(got);
    off += got;
  }
  return 1;
}

// On failure part of the data may already be in the file; writeRecords cuts it off again.
int pwriteAll(int fd, const char* buf, size_t n, off_t off) {
  while (n > 0) {
    ssize_t put = ::pwrite(fd, buf, n, off);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    buf += put;
    n -= static_cast<size_t>(put);
    off += put;
  }
  return 0;
}

// Holds an flock for one operation; errno survives the unlock.
class FileLock {
 public:
  // A signal during the wait only repeats the call. Other failures are not reported here, so the
  // caller must ask locked() before it touches the file.
  FileLock(int fd, int op) : fd_(fd) {
    int rc;
    do rc = ::flock(fd_, op);
    while (rc < 0 && errno == EINTR);
    locked_ = rc == 0;
  }
  ~FileLock() {
    if (!locked_) return;
    int saved = errno;
    ::flock(fd_, LOCK_UN);
    errno = saved;
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

// Reads the digits of s in [from, to); 1 on success, 0 with out untouched when the range is empty,
// holds another character or exceeds an int. 2147483647 passes, 2147483648 does not. Testing after
// each digit keeps v itself from overflowing.
int parseNumber(const string& s, int from, int to, int& out) {
  if (from >= to) return 0;
  long long v = 0;
  for (int i = from; i < to; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > 0x7fffffff) return 0;
  }
  out = static_cast<int>(v);
  return 1;
}

}  // namespace

StatusFile::StatusFile(const string& id) : step_id(id) {
  // An empty id names no file; every operation then fails.
  if (!id.empty()) file_name = string(kPrefix) + id;
}

// Takes directory and step apart from a path. "/spool/job_status.n1.dom.12.0" gives the directory
// "/spool" and the step id "n1.dom.12.0", then host "n1.dom", job 12 and step 0. A name that does
// not fit the pattern still opens as a file, but leaves host, job and step unset here.
StatusFile::StatusFile(by_path_t, const string& path) {
  int slash = -1;
  for (int i = 0; i < path.length(); ++i)
    if (path[i] == '/') slash = i;
  if (slash < 0) {
    execute_dir = ".";
    file_name = path;
  } else {
    execute_dir = slash == 0 ? string("/") : path.substr(0, slash);
    file_name = path.substr(slash + 1);
  }
  constexpr int kStem = sizeof(kPrefix) - 2;  // "job_status" without its separator
  if (file_name.length() > kStem + 1 && strncmp(file_name.c_str(), kPrefix, kStem) == 0)
    step_id = file_name.substr(kStem + 1);

  // <host>.<job number>.<step number>; host names hold dots of their own.
  int last = -1, before = -1;
  // Ends with the last two dots: in "n1.dom.12.0" before is 6 and last is 9.
  for (int i = 0; i < step_id.length(); ++i) {
    if (step_id[i] != '.') continue;
    before = last;
    last = i;
  }
  int job = 0, step = 0;
  // before > 0 demands a host name that is not empty, and also rules out an id with fewer than two
  // dots.
  if (before > 0 && parseNumber(step_id, before + 1, last, job) &&
      parseNumber(step_id, last + 1, step_id.length(), step)) {
    _schedd_host = step_id.substr(0, before);
    _job_number = job;
    _step_number = step;
  }
}

// Writes what is still queued; a failure here reaches nobody, so callers who care commit earlier.
StatusFile::~StatusFile() {
  flushQueued();
  closeFile();
}

// The name must be a single path component, because it is joined to execute_dir and the result is
// opened, created and unlinked.
bool StatusFile::nameIsSafe() const {
  return !file_name.empty() && file_name.find('/') < 0 && file_name != "." && file_name != "..";
}

// Fills an empty directory from the cluster configuration at first need and then keeps it. While
// there is no configuration it answers false, and a later call tries again.
bool StatusFile::resolveDirectory() {
  if (execute_dir.empty() && CvConfig::this_cluster)
    execute_dir = CvConfig::this_cluster->get_string(CV_VarCvClusterExecuteDirectory);
  return !execute_dir.empty();
}

string StatusFile::fileName() {
  if (!resolveDirectory()) return file_name;
  return join_path(execute_dir, file_name);
}

// The cache describes the open file and goes with it. file_broken stays as it is; create and
// remove clear it themselves.
void StatusFile::closeFile() {
  delete fd;
  fd = nullptr;
  writable_ = false;
  resetCache();
}

void StatusFile::resetCache() {
  cache.clear();
  cache_dev_ = 0;
  cache_ino_ = 0;
  cache_end_ = 0;
  file_size_ = 0;
}

// 0 with fd open, 1 when there is no such file, -1 with errno set. It never creates the file.
int StatusFile::openFile() {
  if (fd) {
    struct stat st;
    if (::fstat(fd->fd(), &st) < 0) return -1;
    // An open descriptor outlives the unlinking of its file, so without this test saves would go
    // to a file without a name.
    if (st.st_nlink > 0) return 0;
    // Removed under us: whatever is at the path now is another file.
    closeFile();
  }
  if (!nameIsSafe()) {
    errno = EINVAL;
    return -1;
  }
  if (!resolveDirectory()) {
    errno = ENOENT;
    return -1;
  }
  string path = fileName();
  FileDesc* f = FileDesc::open(path.c_str(), O_RDWR);
  bool rw = f != nullptr;
  // Without write permission restores still work; writeRecords sees writable_ false and refuses
  // with EACCES.
  if (!f && (errno == EACCES || errno == EROFS)) f = FileDesc::open(path.c_str(), O_RDONLY);
  if (!f) return errno == ENOENT ? 1 : -1;
  struct stat st;
  int bad = ::fstat(f->fd(), &st) < 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (bad) {
    int saved = bad;
    delete f;
    errno = saved;
    return -1;
  }
  resetCache();
  fd = f;
  writable_ = rw;
  return 0;
}

// Extends the cache with the records added since the last call, by this object or another process.
// Needs fd open and the file locked. cache_end_ is the offset behind the last good record, and
// file_size_ beyond it means a damaged tail; that is not an error here.
int StatusFile::syncCache() {
  struct stat st;
  if (::fstat(fd->fd(), &st) < 0) return -1;
  // Another file, or one shorter than what was already read: the cached records no longer describe
  // it, so reading starts over.
  if (st.st_dev != cache_dev_ || st.st_ino != cache_ino_ || st.st_size < cache_end_) {
    resetCache();
    cache_dev_ = st.st_dev;
    cache_ino_ = st.st_ino;
  }
  file_size_ = st.st_size;
  // Zero means the header has not been accepted yet.
  if (cache_end_ == 0) {
    // A file shorter than its header was torn while it was being made: it
    // holds no records, and the next save writes the header anew.
    if (file_size_ < kHeaderBytes) return 0;
    char h[kHeaderBytes];
    int rc = preadAll(fd->fd(), h, sizeof h, 0);
    if (rc < 0) return -1;
    if (rc == 0) return 0;
    if (memcmp(h, kMagic, sizeof kMagic) != 0 || get32(h + 4) != kVersion) {
      dprintfx(D_ALWAYS, "%s is not a status file of this version; it is not used.\n", fileName().c_str());
      file_broken = true;
      errno = EINVAL;
      return -1;
    }
    cache_end_ = kHeaderBytes;
  }
  std::string body;
  while (file_size_ - cache_end_ >= kRecordOverhead) {
    char h[8];
    int rc = preadAll(fd->fd(), h, sizeof h, cache_end_);
    if (rc < 0) return -1;
    if (rc == 0) break;
    int id = static_cast<int>(get32(h));
    uint32_t len = get32(h + 4);
    // The length is tested before the buffer is sized by it. The subtraction cannot go below zero,
    // since the loop condition guarantees room for the overhead.
    if (len > kMaxRecordBytes || static_cast<off_t>(len) > file_size_ - cache_end_ - kRecordOverhead) break;
    body.resize(len + 4);
    rc = preadAll(fd->fd(), &body[0], body.size(), cache_end_ + 8);
    if (rc < 0) return -1;
    if (rc == 0) break;
    uint32_t crc = crc32(crc32(0, h, sizeof h), body.data(), len);
    // Reading stops at the first mismatch, as the start of the next record depends on a length
    // that cannot be relied on.
    if (crc != get32(body.data() + len)) break;
    body.resize(len);
    cache.push_back(record{id, body});
    // An INT record at offset 8 moves the end to 8 + 12 + 4 = 24.
    cache_end_ += kRecordOverhead + len;
  }
  return 0;
}

// Inside a Group, OK means only that the record is queued; whether it reached the disk is the
// answer of commit.
int StatusFile::saveRecord(status_data id, const std::string& data) {
  if (file_broken) {
    errno = EIO;
    return STATUS_FILE_FAILURE;
  }
  // The same limit as in syncCache, which would take a longer record for a torn one and stop
  // there.
  if (data.size() > kMaxRecordBytes) {
    errno = EFBIG;
    return STATUS_FILE_FAILURE;
  }
  if (group_depth_ > 0) {
    queued_.push_back(record{id, data});
    return STATUS_FILE_OK;
  }
  return writeRecords({record{id, data}});
}

// The queue is emptied before the write, so records of a failed write are not tried again and the
// result is the only sign of the loss.
int StatusFile::flushQueued() {
  if (queued_.empty()) return STATUS_FILE_OK;
  std::vector<record> recs;
  recs.swap(queued_);
  if (file_broken) {
    errno = EIO;
    return STATUS_FILE_FAILURE;
  }
  return writeRecords(recs);
}

// Appends all records with one write and one flush, which is what makes a Group cheaper than
// single saves. A missing file is an error (ENOENT): create must come first.
int StatusFile::writeRecords(const std::vector<record>& recs) {
  int rc = openFile();
  if (rc != 0) {
    if (rc > 0) errno = ENOENT;
    return STATUS_FILE_FAILURE;
  }
  if (!writable_) {
    errno = EACCES;
    return STATUS_FILE_FAILURE;
  }
  FileLock lock(fd->fd(), LOCK_EX);
  // The lock comes before syncCache, so that no other process using it can append between finding
  // the end and writing there.
  if (!lock.locked() || syncCache() < 0) return STATUS_FILE_FAILURE;

  std::string out;
  off_t at = cache_end_;
  // Nothing valid in the file, not even a header, so the header goes out with the records.
  if (at == 0) out.append(kMagic, sizeof kMagic), put32(out, kVersion);
  for (const record& r : recs) out += encodeRecord(r.id, r.data);
  if (file_size_ > at) {
    dprintfx(D_ALWAYS, "%s: %lld bytes of an incomplete record at its end are dropped.\n", fileName().c_str(),
             static_cast<long long>(file_size_ - at));
    // Cut before writing: new records shorter than the old tail would otherwise leave its remains
    // behind them.
    if (::ftruncate(fd->fd(), at) < 0) return STATUS_FILE_FAILURE;
    file_size_ = at;
  }
  if (pwriteAll(fd->fd(), out.data(), out.size(), at) < 0) {
    int saved = errno;
    // Leave no partial record behind; should this fail too, the next save
    // cuts it off.
    if (::ftruncate(fd->fd(), at) == 0) file_size_ = at;
    errno = saved;
    return STATUS_FILE_FAILURE;
  }
  file_size_ = at + static_cast<off_t>(out.size());
  if (sync_file(fd->fd(), false) < 0) {
    // After a failed flush the kernel's copy of the file cannot be trusted to
    // reach the disk; writing on would only hide the loss.
    file_broken = true;
    return STATUS_FILE_FAILURE;
  }
  // The cache takes the records only after the flush, so a restore does not answer with data the
  // disk may not hold.
  cache.insert(cache.end(), recs.begin(), recs.end());
  cache_end_ = file_size_;
  return STATUS_FILE_OK;
}

// Groups nest: saves queue while the depth is above zero, and the end of the outermost group
// writes them. The file must outlive the group; a null file makes the group do nothing.
StatusFile::Group::Group(StatusFile* file) : file_(file) {
  if (file_) ++file_->group_depth_;
}

StatusFile::Group::~Group() {
  if (!file_) return;
  if (--file_->group_depth_ > 0) return;
  // A caller that acts on the result commits first; here, as for a save
  // whose answer is not looked at, a failure only keeps errno.
  file_->flushQueued();
}

// Writes what is queued so far, including records of enclosing groups. The group stays open, and
// later saves queue again.
int StatusFile::Group::commit() {
  return file_ ? file_->flushQueued() : STATUS_FILE_OK;
}

// Common start of all restores. The queue goes out first, so a restore inside a Group sees the
// saves made before it, at the price of an early flush. No file gives STATUS_FILE_NONE, which
// differs from STATUS_FILE_EOF, a file without a record of the id.
int StatusFile::readable() {
  if (flushQueued() != STATUS_FILE_OK) return STATUS_FILE_FAILURE;
  if (file_broken) {
    errno = EIO;
    return STATUS_FILE_FAILURE;
  }
  int rc = openFile();
  if (rc < 0) return STATUS_FILE_FAILURE;
  if (rc > 0) return STATUS_FILE_NONE;
  FileLock lock(fd->fd(), LOCK_SH);
  if (!lock.locked() || syncCache() < 0) return STATUS_FILE_FAILURE;
  return STATUS_FILE_OK;
}

// Searches from the end, because a later save of an id supersedes the earlier ones. The pointer
// leads into the cache and must be used before the next call that may change it.
const StatusFile::record* StatusFile::latest(status_data id, int& rc) {
  rc = readable();
  if (rc != STATUS_FILE_OK) return nullptr;
  for (auto it = cache.rbegin(); it != cache.rend(); ++it)
    if (it->id == id) return &*it;
  rc = STATUS_FILE_EOF;
  return nullptr;
}

// Finds all records of the id in the order they were saved. The pointers have the same short life
// as that of latest.
int StatusFile::occurrences(status_data id, std::vector<const record*>& out) {
  int rc = readable();
  if (rc != STATUS_FILE_OK) return rc;
  for (const record& r : cache)
    if (r.id == id) out.push_back(&r);
  return out.empty() ? STATUS_FILE_EOF : STATUS_FILE_OK;
}

// Makes a file holding only the header and leaves it open. O_EXCL keeps an existing file untouched
// and answers STATUS_FILE_EXISTS. Success is reported only after both the header and the directory
// entry are flushed; a failure on the way unlinks the new file.
int StatusFile::create() {
  if (!nameIsSafe() || !resolveDirectory()) {
    errno = nameIsSafe() ? ENOENT : EINVAL;
    return STATUS_FILE_FAILURE;
  }
  // Records queued for the file that was there go to it first, as
  // single saves would have.
  flushQueued();
  closeFile();
  file_broken = false;
  string path = fileName();
  FileDesc* f = FileDesc::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (!f) return errno == EEXIST ? STATUS_FILE_EXISTS : STATUS_FILE_FAILURE;
  std::string header(kMagic, sizeof kMagic);
  put32(header, kVersion);
  // The umask may have taken bits the daemon and the starter both need.
  if (::fchmod(f->fd(), 0600) < 0 || pwriteAll(f->fd(), header.data(), header.size(), 0) < 0 ||
      sync_file(f->fd(), false) < 0 || sync_directory(execute_dir) < 0) {
    int saved = errno;
    delete f;
    ::unlink(path.c_str());
    errno = saved;
    return STATUS_FILE_FAILURE;
  }
  fd = f;
  writable_ = true;
  struct stat st;
  // Spares the next syncCache the header. Should fstat fail, the fields stay zero and the header
  // is read then.
  if (::fstat(fd->fd(), &st) == 0) {
    cache_dev_ = st.st_dev;
    cache_ino_ = st.st_ino;
    cache_end_ = kHeaderBytes;
    file_size_ = kHeaderBytes;
  }
  return STATUS_FILE_OK;
}

// Queued records are dropped, not written, since their file is going away. A file already gone
// counts as success.
int StatusFile::remove() {
  queued_.clear();
  closeFile();
  file_broken = false;
  if (!nameIsSafe()) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  if (!resolveDirectory()) return STATUS_FILE_OK;
  if (::unlink(fileName().c_str()) < 0) return errno == ENOENT ? STATUS_FILE_OK : STATUS_FILE_FAILURE;
  // A status file that came back after a crash would rebuild a step that is gone.
  sync_directory(execute_dir);
  return STATUS_FILE_OK;
}

int StatusFile::fileExists() {
  if (!nameIsSafe() || !resolveDirectory()) return 0;
  struct stat st;
  return ::stat(fileName().c_str(), &st) == 0 ? 1 : 0;
}

// Saving.

int StatusFile::save(status_data id, int value) {
  // Refusing a wrong kind here keeps a record from being written that the matching restore could
  // not read.
  if (kindOf(id) != Kind::INT) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  std::string d;
  put32(d, static_cast<uint32_t>(value));
  return saveRecord(id, d);
}

int StatusFile::save(status_data id, int64_t value) {
  if (kindOf(id) != Kind::INT64) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  std::string d;
  put64(d, static_cast<uint64_t>(value));
  return saveRecord(id, d);
}

int StatusFile::save(status_data id, const rusage64& value) {
  if (kindOf(id) != Kind::USAGE) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  int64_t v[Rusage::kValues];
  memcpy(v, &value, sizeof v);
  std::string d;
  for (int i = 0; i < Rusage::kValues; ++i) put64(d, static_cast<uint64_t>(v[i]));
  return saveRecord(id, d);
}

int StatusFile::save(status_data id, const string& value) {
  return save(id, value.data(), value.length());
}

int StatusFile::save(status_data id, const void* data, int length) {
  // A length of zero is valid, even with null data, and stores an empty record.
  if (kindOf(id) != Kind::BLOB || length < 0 || (length > 0 && !data)) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  return saveRecord(id, length > 0 ? std::string(static_cast<const char*>(data), length) : std::string());
}

int StatusFile::save(status_data id, const _adapter_window& value) {
  if (kindOf(id) != Kind::WINDOW) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  std::string d;
  put32(d, static_cast<uint32_t>(value.wid));
  put32(d, static_cast<uint32_t>(value.lid));
  return saveRecord(id, d);
}

// Restoring.

namespace {
// The record's data when it has the width of its kind, else null.
const char* fixedData(const std::string& d, size_t width) {
  // A record can have a good CRC and still the wrong width for its id; it is refused rather than
  // read past its end.
  if (d.size() != width) {
    errno = EINVAL;
    return nullptr;
  }
  return d.data();
}

// The latest record of id when id carries data of kind k; null otherwise,
// with the restore result in rc.
template <typename File, typename Record>
const Record* latest_of(File& f, StatusFile::status_data id, Kind k, int& rc,
                        const Record* (File::*latest)(StatusFile::status_data, int&)) {
  if (kindOf(id) != k) {
    errno = EINVAL;
    rc = StatusFile::STATUS_FILE_FAILURE;
    return nullptr;
  }
  return (f.*latest)(id, rc);
}
}  // namespace

// The value is assigned only when the result is STATUS_FILE_OK, so a caller's default survives a
// missing file or record. The other single-value restores do the same.
int StatusFile::restore(status_data id, int& value) {
  int rc;
  const record* r = latest_of(*this, id, Kind::INT, rc, &StatusFile::latest);
  if (!r) return rc;
  const char* p = fixedData(r->data, 4);
  if (!p) return STATUS_FILE_FAILURE;
  value = static_cast<int>(get32(p));
  return STATUS_FILE_OK;
}

int StatusFile::restore(status_data id, int64_t& value) {
  int rc;
  const record* r = latest_of(*this, id, Kind::INT64, rc, &StatusFile::latest);
  if (!r) return rc;
  const char* p = fixedData(r->data, 8);
  if (!p) return STATUS_FILE_FAILURE;
  value = static_cast<int64_t>(get64(p));
  return STATUS_FILE_OK;
}

int StatusFile::restore(status_data id, rusage64& value) {
  int rc;
  const record* r = latest_of(*this, id, Kind::USAGE, rc, &StatusFile::latest);
  if (!r) return rc;
  const char* p = fixedData(r->data, 8 * Rusage::kValues);
  if (!p) return STATUS_FILE_FAILURE;
  int64_t v[Rusage::kValues];
  for (int i = 0; i < Rusage::kValues; ++i) v[i] = static_cast<int64_t>(get64(p + 8 * i));
  memcpy(&value, v, sizeof v);
  return STATUS_FILE_OK;
}

int StatusFile::restore(status_data id, string& value) {
  int rc;
  const record* r = latest_of(*this, id, Kind::BLOB, rc, &StatusFile::latest);
  if (!r) return rc;
  value = string(r->data.data(), static_cast<int>(r->data.size()));
  return STATUS_FILE_OK;
}

int StatusFile::restore(status_data id, void* data, int length) {
  if (kindOf(id) != Kind::BLOB || length < 0 || (length > 0 && !data)) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  int rc;
  const record* r = latest(id, rc);
  if (!r) return rc;
  // The length must match exactly; a shorter or longer record is neither padded nor cut.
  if (r->data.size() != static_cast<size_t>(length)) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  if (length > 0) memcpy(data, r->data.data(), static_cast<size_t>(length));
  return STATUS_FILE_OK;
}

int StatusFile::restore(status_data id, _adapter_window& value) {
  int rc;
  const record* r = latest_of(*this, id, Kind::WINDOW, rc, &StatusFile::latest);
  if (!r) return rc;
  const char* p = fixedData(r->data, 8);
  if (!p) return STATUS_FILE_FAILURE;
  value.wid = static_cast<int>(get32(p));
  value.lid = static_cast<int>(get32(p + 4));
  return STATUS_FILE_OK;
}

// Here every record of the id counts, not just the last: three saves of one id yield three
// entries. The list is not cleared first.
int StatusFile::restore(status_data id, SimpleVector<string>& list) {
  if (kindOf(id) != Kind::BLOB) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  std::vector<const record*> found;
  int rc = occurrences(id, found);
  if (rc != STATUS_FILE_OK) return rc;
  for (const record* r : found) list.insert(string(r->data.data(), static_cast<int>(r->data.size())));
  return STATUS_FILE_OK;
}

int StatusFile::restore(status_data id, SimpleVector<_adapter_window>& list) {
  if (kindOf(id) != Kind::WINDOW) {
    errno = EINVAL;
    return STATUS_FILE_FAILURE;
  }
  std::vector<const record*> found;
  int rc = occurrences(id, found);
  if (rc != STATUS_FILE_OK) return rc;
  // Collected apart first, so that one record of the wrong width leaves the caller's list
  // unchanged.
  std::vector<_adapter_window> windows;
  for (const record* r : found) {
    const char* p = fixedData(r->data, 8);
    if (!p) return STATUS_FILE_FAILURE;
    windows.push_back(_adapter_window{static_cast<int>(get32(p)), static_cast<int>(get32(p + 4))});
  }
  for (const _adapter_window& w : windows) list.insert(w);
  return STATUS_FILE_OK;
}
