// CvShmConfig is a handle on one configuration segment of this machine: a
// System V shared-memory segment and the semaphore set of the same key. The
// configurator is the segment's only writer; every other program attaches it
// for reading.
//
// Segment layout (all numbers in the machine's byte order; the segment never
// leaves the machine). A header at offset 0, then the data:
//
//   offset  size  field
//        0     4  magic kMagic ("CVCF" read as a little-endian word)
//        4     4  layout version kLayout
//        8     4  header size (bytes, sizeof(Header))
//       12     4  number of buffer entries, kBufferCount (10)
//       16     8  segment size (bytes, as created)
//       24     8  sequence: even while the content is stable, odd while the
//                 configurator writes it or has not written it yet (a new,
//                 renewed or grown segment); every complete write leaves
//                 it even, 2 above the write before
//       32     8  bytes of data in use after the header
//       40    24  the configuration statistics: entry (kind, offset, length)
//       64   240  ten buffer entries, in the order written: kind (4 bytes,
//                 the CV_Type of the list), 4 bytes zero, offset (8, from
//                 the segment's start), length (8)
//      304        data: the statistics (an encoded CvConfigStats record),
//                 then the buffers, one after another
//
// The buffers, in the order kListKinds gives: the six stanza lists every
// configuration segment carries (classes, users, groups, multiclusters,
// machine groups, clusters), then the machine, adapter and region stanzas
// and the list of the fields a configuration file gave (kind
// kGivenFieldsKind), so that a program reading the segment has all its
// files would give it.
// A buffer is the bytes of one encoded record (RawConfigBuffers' lists,
// route flag of the configuration segment); an entry of length 0 holds
// nothing. The permission bits tell a segment's state: 0700 while it is new
// or being removed, 0744 once a complete write has published it. A write
// that needs more room than the segment has makes the segment anew (same
// key, larger size): the new one is new again (0700, sequence odd) until
// the write completes and the configurator publishes it. A segment of the
// new size is tried first (a private one, removed at once): when the system
// will not make one, the write fails and the old segment stays as it is.
// When the new one still cannot be made once the old is removed, the old
// segment is made again with what it held, odd until it is whole, then
// given its mode again.
//
// Layout 1 (six entries: no machine, adapter, region or given-field lists)
// is a layout of ours that no longer verifies: a writer renews such a
// segment in place (olderLayout()), as if it were new, and writes it again.
//
// Locking: the semaphore (one semaphore, value 0 free, 1 held) serialises
// the writers; lock() waits for zero and takes it in one operation with
// SEM_UNDO, so a writer that dies releases it. Readers, who may not alter
// the semaphore (mode 0744), read without it and check the sequence before
// and after (readBuffer, readStats): a read that overlaps a write fails
// and is retried.
//
// Ownership: the handle owns its attachment (detached by the destructor,
// which also unlocks a lock it holds); the segment and the semaphore live
// on in the kernel. Not thread-safe: one thread uses a handle.
// Failures: the constructor and lock/attach throw a CvError* (the caller
// deletes it) naming the call and errno; the other calls answer their
// results as documented.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/String.h"

class CvConfigStats;

class CvShmConfig {
 public:
  enum attach_type { SHM_READ = 0, SHM_WRITE = 1 };

  static constexpr uint32_t kMagic = 0x46435643u;
  static constexpr uint32_t kLayout = 2;
  static constexpr uint32_t kBufferCount = 10;
  // The kind of the list of given fields (a code of its own, outside the
  // routed types).
  static constexpr int kGivenFieldsKind = 222;
  // The route-flag word of the segment's buffers: from the configurator to a
  // buffer, code ShmCmd (115).
  static constexpr unsigned int kRouteFlag = 0xDA000000u | 115u;
  // The kind of each buffer, in the order written.
  static const int kListKinds[kBufferCount];
  // The size a new segment gets; a write that needs more makes the segment
  // anew (same key, larger size).
  static constexpr size_t kDefaultSize = 1u << 20;
  // Bound of one wait for the semaphore.
  static constexpr int kLockWaitSeconds = 60;

  struct Entry {
    int32_t kind;
    uint32_t reserved;
    uint64_t offset;
    uint64_t length;
  };
  struct Header {
    uint32_t magic;
    uint32_t layout;
    uint32_t header_size;
    uint32_t buffer_count;
    uint64_t segment_size;
    uint64_t sequence;
    uint64_t data_size;
    Entry stats;
    Entry buffers[kBufferCount];
  };

  // SHM_WRITE: the semaphore set of key (made when missing), then, under its
  // lock, the segment of key (made when missing: mode 0700, kDefaultSize
  // bytes, the header written), so that a writer never finds a segment
  // another writer is still making. A key with a segment that is not a
  // configuration segment and no semaphore throws and keeps none. A
  // semaphore set on the key that root did not make and own throws before
  // anything waits for it or changes it.
  // SHM_READ: the existing segment of key; throws when there is none. A
  // semaphore set on the key that is not root's is not used
  // (foreignSemaphore()). The
  // two size arguments are the smallest segment to create (0: the default)
  // and unused (0).
  CvShmConfig(key_t key, attach_type attachment, size_t size, int unused);
  // SHM_READ of the segment shm_id, which the caller found under key and
  // judged (its owner and mode): the handle attaches that segment, never
  // whatever the key names by then (the configurator may have made the
  // key's segment anew meanwhile). Never throws; attachShm() throws when
  // the segment is gone. The key's semaphore is taken as for SHM_READ.
  CvShmConfig(key_t key, int shm_id);
  ~CvShmConfig();
  CvShmConfig(const CvShmConfig&) = delete;
  CvShmConfig& operator=(const CvShmConfig&) = delete;

  key_t key() const { return _key; }
  int shmId() const { return shm_id; }
  int semId() const { return sem_id; }
  // True when this handle made the segment.
  bool created() const { return created_; }

  // The semaphore (throws when it cannot be taken within kLockWaitSeconds
  // or the handle has none).
  void lock();
  void unlock();
  bool isLocked() const { return is_lock; }
  // The semaphore set was removed (by the holder of the lock): the handle
  // neither holds nor releases it any more.
  void forgetSemaphore() {
    is_lock = false;
    sem_id = -1;
  }

  // Attaches read-only (SHM_READ) or read-write; throws on failure. A handle
  // already attached stays so.
  void attachShm();
  void detachShm();
  bool attached() const { return start_p != nullptr; }

  // Nonzero when the attached segment is a configuration segment: made and
  // owned by root (rootMade), our magic, layout and header size, and the
  // segment size the kernel reports.
  int verifyShm();
  // True when root made the object and still owns it (uid and cuid 0); any
  // other segment or semaphore set is another user's, whatever it holds.
  static bool rootMade(const struct ipc_perm& perm) { return perm.uid == 0 && perm.cuid == 0; }
  // True when the attached segment is root's and carries our magic but an
  // older layout than kLayout (a configuration segment to renew or remove).
  bool olderLayout() const;
  // SHM_READ: the key has a semaphore set that is not root's (left alone).
  bool foreignSemaphore() const { return foreign_sem_; }

  // The segment's permissions now: 0, or -1 (errno kept).
  int getShmPerm(struct ipc_perm& perm);
  // Sets the permission bits of the semaphore set, then of the segment
  // (mode & 0777), so that the segment's bits change only once the set's
  // did: 0, or -1 (errno kept).
  int setShmMode(int mode);

  // Starts a complete write (SHM_WRITE, attached, locked): the sequence goes
  // odd, the statistics are stored first. The segment is made anew at a
  // larger size when stats and the buffers of sizes do not fit (grow()).
  // Answers 0, or -1 (lastError() says why) when the statistics cannot be
  // encoded or the segment cannot grow; nothing of the write is in the
  // segment then.
  int updateConfigSourceData(CvConfigStats* stats, const std::vector<std::string>& buffers);
  // Appends one buffer of a started write under kind: 0, or -1 (lastError())
  // when it does not fit or all kBufferCount entries are taken.
  int writeBuffer(const std::string& buffer, int kind);
  // Ends the write: the sequence goes even again.
  void endWrite();
  // A write was started and has not ended: the segment holds part of it.
  bool writeUnderWay() const { return next_write != 0; }
  // Why the last updateConfigSourceData or writeBuffer failed.
  const std::string& lastError() const { return error_; }

  // Testing: the steps of a grow where a test may act (change the system's
  // limits, look at the segment). kOldRemoved: the old segment is removed
  // and the new one not made yet. kRestoreCopied: the old bytes are in the
  // segment made again (attached to this handle, its sequence still odd),
  // which is neither whole nor published yet. Null outside tests; set and
  // cleared by a test while no handle grows.
  enum GrowStep { kOldRemoved, kRestoreCopied };
  static void (*growStepHook)(GrowStep step, CvShmConfig& shm);

  // Readers. The buffer of kind (false when the segment holds none, or the
  // content changed while it was read: retry). The statistics (null when
  // none or changed; one reference for the caller).
  bool readBuffer(int kind, std::string& out);
  CvConfigStats* readStats();
  // The whole content in one consistent copy: the statistics' bytes and
  // the buffers in kListKinds order (empty for a kind the segment does not
  // hold). kChanged: a write was under way or overlapped the copy (retry);
  // kBad: no configuration segment of this layout, or an entry that points
  // outside the segment.
  enum ReadResult { kStable = 0, kChanged = 1, kBad = 2 };
  ReadResult readAll(std::string& stats, std::vector<std::string>& buffers);
  // Statistics bytes as readAll gives them, decoded (null when they do not
  // decode; one reference for the caller).
  static CvConfigStats* decodeStats(const std::string& bytes);

 private:
  Header* header() { return reinterpret_cast<Header*>(start_p); }
  // A consistent copy of the header, or false (none, or a write under way).
  bool stableHeader(Header& h, uint64_t& seq);
  bool stillStable(uint64_t seq);
  // A header with no write in it, sequence odd until a complete write.
  void writeFreshHeader(size_t size, uint64_t sequence);
  // Removes the segment and makes a new one of at least bytes (locked,
  // attached), new (0700, sequence odd) until the write completes and the
  // segment is published. When the new one cannot be made, the old segment
  // is made again with its bytes and mode; false (lastError()) either way.
  bool grow(size_t bytes);
  // After a failed grow: the segment as it was (bytes, mode); false when it
  // cannot be made again (the handle is then left without a segment).
  bool restore(const std::string& bytes, int mode);
  // The permission bits of the segment (mode & 0777): 0, or -1 (errno
  // kept).
  int setSegmentMode(int mode);
  // SHM_READ: the key's semaphore set, when there is one and it is root's.
  void findReaderSemaphore();

  key_t _key;
  int shm_id = -1;
  int sem_id = -1;
  char* start_p = nullptr;
  size_t size = 0;
  size_t next_write = 0;
  attach_type attachment;
  bool is_lock = false;
  bool created_ = false;
  bool roots_ = false;
  bool foreign_sem_ = false;
  int entries_written_ = 0;
  std::string error_;
};
