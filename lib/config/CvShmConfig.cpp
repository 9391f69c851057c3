#include "config/CvShmConfig.h"

#include <errno.h>
#include <time.h>

#include <cstddef>
#include <cstring>

#include "config/CvAdapter.h"
#include "config/CvConfigStats.h"
#include "config/CvKeywordStanza.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "util/CvError.h"
#include "util/Debug.h"

namespace {

// A full barrier between the sequence word and the data it guards, for a
// writer and readers in other processes (the segment is shared between
// processes, never between threads of one).
inline void full_barrier() { __sync_synchronize(); }

// The caller defines the argument of semctl.
union semun_arg {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// The one operation of the semaphore set a lock changes.
int sem_step(int sem_id, std::initializer_list<sembuf> ops, int wait_seconds) {
  std::vector<sembuf> v(ops);
  timespec limit{wait_seconds, 0};
  for (;;) {
    int rc = semtimedop(sem_id, v.data(), v.size(), wait_seconds > 0 ? &limit : nullptr);
    if (rc == 0 || errno != EINTR) return rc;
  }
}

// A semaphore set or segment of this system is made by root and stays
// root's: one that another user made or owns is not ours, however its
// content looks.
bool sem_is_roots(int sem_id) {
  semid_ds ss;
  semun_arg arg{};
  arg.buf = &ss;
  return semctl(sem_id, 0, IPC_STAT, arg) == 0 && CvShmConfig::rootMade(ss.sem_perm);
}

CvError* ipc_error(const char* call, key_t key) {
  int e = errno;
  return new CvError(1, CvError::SEVERROR, nullptr,
                     "%s failed for the configuration segment 0x%08x: errno = %d [%s].", call,
                     static_cast<unsigned>(key), e, strerror(e));
}

// The reason of a failed call, for lastError().
std::string errno_text(const char* call) {
  int e = errno;
  return string::format("%s: errno = %d [%s]", call, e, strerror(e)).c_str();
}

}  // namespace

void (*CvShmConfig::growStepHook)(GrowStep, CvShmConfig&) = nullptr;

const int CvShmConfig::kListKinds[CvShmConfig::kBufferCount] = {
    CV_ClassType,   CV_UserType,    CV_GroupType,   CV_MClusterType, CV_MachineGroupType,
    CV_ClusterType, CV_MachineType, CV_AdapterType, CV_RegionType,   kGivenFieldsKind};

CvShmConfig::CvShmConfig(key_t key, attach_type how, size_t min_size, int) : _key(key), attachment(how) {
  if (how == SHM_WRITE) {
    // The semaphore first, and the segment made under it: a second writer
    // of the same key waits for the first to finish making the segment
    // instead of finding it without its header (and moving to another key).
    bool made_sem = false;
    sem_id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0700);
    if (sem_id >= 0)
      made_sem = true;
    else if (errno == EEXIST)
      sem_id = semget(key, 1, 0);
    if (sem_id < 0) throw ipc_error("semget", key);
    if (!made_sem && !sem_is_roots(sem_id)) {
      // Another user's set: never waited for, changed or removed.
      int id = sem_id;
      sem_id = -1;
      throw new CvError(1, CvError::SEVERROR, nullptr,
                        "The semaphore set %d/0x%08x is not a configuration semaphore.", id,
                        static_cast<unsigned>(key));
    }
    lock();
    size_t want = min_size > kDefaultSize ? min_size : kDefaultSize;
    shm_id = shmget(key, want, IPC_CREAT | IPC_EXCL | 0700);
    if (shm_id >= 0) {
      created_ = true;
    } else if (errno == EEXIST) {
      shm_id = shmget(key, 0, 0);
    }
    CvError* failed = shm_id < 0 ? ipc_error("shmget", key) : nullptr;
    if (!failed && !created_) {
      shmid_ds st;
      if (shmctl(shm_id, IPC_STAT, &st) != 0)
        failed = ipc_error("shmctl", key);
      else if (!rootMade(st.shm_perm))
        // Another user's segment: never attached for writing.
        failed =
            new CvError(1, CvError::SEVERROR, nullptr, "The shm %d/0x%08x is not a configuration segment.",
                        shm_id, static_cast<unsigned>(key));
    }
    if (!failed) {
      try {
        attachShm();
        if (created_) {
          writeFreshHeader(size, 1);
        } else if (olderLayout()) {
          dprintfx(D_ALWAYS, "The shm %d/0x%08x holds an older configuration layout; it is renewed.\n",
                   shm_id, static_cast<unsigned>(key));
          if (setShmMode(0700) != 0)
            failed = ipc_error("shmctl (mode)", key);
          else
            writeFreshHeader(size, 1);
        } else if (made_sem && !verifyShm()) {
          // The key of a segment that is not ours keeps no semaphore of ours.
          failed =
              new CvError(1, CvError::SEVERROR, nullptr, "The shm %d/0x%08x is not a configuration segment.",
                          shm_id, static_cast<unsigned>(key));
        }
        detachShm();
      } catch (CvError* e) {
        failed = e;
      }
    }
    if (failed) {
      if (created_) shmctl(shm_id, IPC_RMID, nullptr);
      unlock();
      if (made_sem) semctl(sem_id, 0, IPC_RMID);
      throw failed;
    }
    unlock();
  } else {
    shm_id = shmget(key, 0, 0);
    if (shm_id < 0) throw ipc_error("shmget", key);
    findReaderSemaphore();
  }
}

CvShmConfig::CvShmConfig(key_t key, int id) : _key(key), shm_id(id), attachment(SHM_READ) {
  findReaderSemaphore();
}

void CvShmConfig::findReaderSemaphore() {
  sem_id = semget(_key, 0, 0);  // a reader can do without it
  if (sem_id >= 0 && !sem_is_roots(sem_id)) {
    sem_id = -1;
    foreign_sem_ = true;
  }
}

CvShmConfig::~CvShmConfig() {
  detachShm();
  if (is_lock) unlock();
}

void CvShmConfig::lock() {
  if (is_lock) return;
  if (sem_id < 0)
    throw new CvError(1, CvError::SEVERROR, nullptr, "The configuration segment 0x%08x has no semaphore.",
                      static_cast<unsigned>(_key));
  // Wait for zero and take it, in one step.
  if (sem_step(sem_id, {sembuf{0, 0, 0}, sembuf{0, 1, SEM_UNDO}}, kLockWaitSeconds) != 0)
    throw ipc_error("semop (lock)", _key);
  is_lock = true;
}

void CvShmConfig::unlock() {
  if (!is_lock) return;
  is_lock = false;
  if (sem_step(sem_id, {sembuf{0, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)}}, 0) != 0)
    dprintfx(D_ALWAYS, "semop (unlock) failed for the configuration segment 0x%08x: errno = %d [%s].\n",
             static_cast<unsigned>(_key), errno, strerror(errno));
}

void CvShmConfig::attachShm() {
  if (start_p) return;
  void* p = shmat(shm_id, nullptr, attachment == SHM_READ ? SHM_RDONLY : 0);
  if (p == reinterpret_cast<void*>(-1)) throw ipc_error("shmat", _key);
  shmid_ds st;
  if (shmctl(shm_id, IPC_STAT, &st) != 0) {
    CvError* e = ipc_error("shmctl", _key);
    shmdt(p);
    throw e;
  }
  start_p = static_cast<char*>(p);
  size = st.shm_segsz;
  roots_ = rootMade(st.shm_perm);
}

void CvShmConfig::detachShm() {
  if (!start_p) return;
  shmdt(start_p);
  start_p = nullptr;
}

void CvShmConfig::writeFreshHeader(size_t segment_size, uint64_t sequence) {
  Header h{};
  h.magic = kMagic;
  h.layout = kLayout;
  h.header_size = sizeof(Header);
  h.buffer_count = kBufferCount;
  h.segment_size = segment_size;
  h.sequence = sequence | 1;
  memcpy(start_p, &h, sizeof h);
}

int CvShmConfig::verifyShm() {
  if (!start_p || !roots_ || size < sizeof(Header)) return 0;
  Header h;
  memcpy(&h, start_p, sizeof h);
  return h.magic == kMagic && h.layout == kLayout && h.header_size == sizeof(Header) &&
         h.buffer_count == kBufferCount && h.segment_size == size && h.data_size <= size - sizeof(Header);
}

bool CvShmConfig::olderLayout() const {
  if (!start_p || !roots_ || size < 2 * sizeof(uint32_t)) return false;
  uint32_t word[2];
  memcpy(word, start_p, sizeof word);
  return word[0] == kMagic && word[1] >= 1 && word[1] < kLayout;
}

int CvShmConfig::getShmPerm(struct ipc_perm& perm) {
  shmid_ds st;
  if (shmctl(shm_id, IPC_STAT, &st) != 0) return -1;
  perm = st.shm_perm;
  return 0;
}

int CvShmConfig::setShmMode(int mode) {
  if (sem_id >= 0) {
    semid_ds ss;
    semun_arg arg{};
    arg.buf = &ss;
    if (semctl(sem_id, 0, IPC_STAT, arg) != 0) return -1;
    ss.sem_perm.mode = (ss.sem_perm.mode & ~0777) | (mode & 0777);
    if (semctl(sem_id, 0, IPC_SET, arg) != 0) return -1;
  }
  // The segment's bits last: they tell readers the segment's state.
  return setSegmentMode(mode);
}

int CvShmConfig::setSegmentMode(int mode) {
  shmid_ds st;
  if (shmctl(shm_id, IPC_STAT, &st) != 0) return -1;
  st.shm_perm.mode = (st.shm_perm.mode & ~0777) | (mode & 0777);
  return shmctl(shm_id, IPC_SET, &st);
}

bool CvShmConfig::grow(size_t bytes) {
  size_t want = kDefaultSize;
  while (want < bytes) want *= 2;
  // A segment of the new size is tried before the old one goes: when the
  // system will not make it (its size or total limit, no identifier left),
  // the write fails and the segment stays as it is, attached and readable.
  // The old segment counts in the try, so a try that succeeds leaves room
  // for the new one once the old is removed.
  const int probe = shmget(IPC_PRIVATE, want, IPC_CREAT | IPC_EXCL | 0700);
  if (probe < 0) {
    error_ = string::format("the segment cannot grow to %zu bytes (%s); it keeps what it held", want,
                            errno_text("shmget").c_str())
                 .c_str();
    return false;
  }
  shmctl(probe, IPC_RMID, nullptr);
  // What the segment holds now, kept until the new one is made: a write
  // that cannot get the room it needs loses nothing.
  const uint64_t sequence = size >= sizeof(Header) ? header()->sequence : 0;
  const std::string kept(start_p, size);
  shmid_ds st;
  if (shmctl(shm_id, IPC_STAT, &st) != 0) {
    error_ = errno_text("shmctl (IPC_STAT)");
    return false;
  }
  const int mode = st.shm_perm.mode & 0777;
  detachShm();
  // The key is free for the new segment at once; a reader still attached
  // keeps the old one whole until it detaches.
  if (shmctl(shm_id, IPC_RMID, nullptr) != 0) {
    error_ = errno_text("shmctl (IPC_RMID)");
    try {
      attachShm();
    } catch (CvError* e) {
      delete e;
    }
    return false;
  }
  if (growStepHook) growStepHook(kOldRemoved, *this);
  // New, so unpublished, and odd (written into) until the write ends and
  // the configurator publishes it: a reader never finds the grown segment
  // readable before it holds a whole write.
  shm_id = shmget(_key, want, IPC_CREAT | IPC_EXCL | 0700);
  if (shm_id >= 0) {
    try {
      attachShm();
      writeFreshHeader(size, sequence + 1);
      return true;
    } catch (CvError* e) {
      error_ = e->text().c_str();
      delete e;
      shmctl(shm_id, IPC_RMID, nullptr);
    }
  } else {
    error_ = errno_text("shmget");
  }
  error_ = string::format("the segment cannot grow to %zu bytes (%s)", want, error_.c_str()).c_str();
  if (restore(kept, mode))
    error_ += "; it keeps what it held";
  else
    error_ += "; what it held cannot be kept: the next run makes it anew";
  return false;
}

bool CvShmConfig::restore(const std::string& bytes, int mode) {
  // Made unpublished and filled with its sequence odd, so that even a
  // reader that attaches it unpublished (root may) takes it for a write
  // under way; the sequence it had, then its bits, once it is whole.
  shm_id = shmget(_key, bytes.size(), IPC_CREAT | IPC_EXCL | 0700);
  if (shm_id >= 0) {
    try {
      attachShm();
      uint64_t sequence = 0;
      if (bytes.size() >= sizeof(Header)) {
        memcpy(&sequence, bytes.data() + offsetof(Header, sequence), sizeof sequence);
        std::string odd = bytes;
        const uint64_t marked = sequence | 1;
        memcpy(&odd[offsetof(Header, sequence)], &marked, sizeof marked);
        memcpy(start_p, odd.data(), odd.size());
      } else {
        memcpy(start_p, bytes.data(), bytes.size());
      }
      if (growStepHook) growStepHook(kRestoreCopied, *this);
      full_barrier();
      if (bytes.size() >= sizeof(Header)) __atomic_store_n(&header()->sequence, sequence, __ATOMIC_RELEASE);
      full_barrier();
      if (setSegmentMode(mode) == 0) return true;
    } catch (CvError* e) {
      delete e;
    }
    detachShm();
    shmctl(shm_id, IPC_RMID, nullptr);
  }
  // The semaphore stays (held by this handle, then by the next writer,
  // which makes the segment anew under it).
  shm_id = -1;
  size = 0;
  return false;
}

int CvShmConfig::updateConfigSourceData(CvConfigStats* stats, const std::vector<std::string>& buffers) {
  if (attachment != SHM_WRITE || !start_p || !is_lock) {
    error_ = "the segment is not attached for writing under its lock";
    return -1;
  }
  error_.clear();
  std::string encoded;
  if (stats) {
    auto* buf = new BufferFileDesc;
    CvStream s(buf);
    s.encode();
    Element& e = *stats;
    if (!s.route(e) || !s.endofrecord(1)) {
      error_ = "the configuration statistics cannot be encoded";
      return -1;
    }
    encoded = buf->bytes();
  }
  size_t need = sizeof(Header) + encoded.size();
  for (const std::string& b : buffers) need += b.size();
  if (need > size && !grow(need)) return -1;
  Header* h = header();
  // Odd: a write is under way; readers retry.
  uint64_t seq = __atomic_load_n(&h->sequence, __ATOMIC_ACQUIRE);
  if ((seq & 1) == 0) __atomic_store_n(&h->sequence, seq + 1, __ATOMIC_RELEASE);
  full_barrier();
  memset(h->buffers, 0, sizeof h->buffers);
  next_write = sizeof(Header);
  memcpy(start_p + next_write, encoded.data(), encoded.size());
  h->stats = Entry{CV_ConfigStatsType, 0, next_write, encoded.size()};
  next_write += encoded.size();
  h->data_size = next_write - sizeof(Header);
  entries_written_ = 0;
  return 0;
}

int CvShmConfig::writeBuffer(const std::string& buffer, int kind) {
  if (attachment != SHM_WRITE || !start_p || next_write == 0) {
    error_ = "no write was started";
    return -1;
  }
  if (entries_written_ >= static_cast<int>(kBufferCount)) {
    error_ = "every buffer entry is taken";
    return -1;
  }
  if (buffer.size() > size - next_write) {
    error_ = string::format("%zu bytes do not fit in the %zu left", buffer.size(), size - next_write).c_str();
    return -1;
  }
  memcpy(start_p + next_write, buffer.data(), buffer.size());
  Header* h = header();
  h->buffers[entries_written_++] = Entry{kind, 0, next_write, buffer.size()};
  next_write += buffer.size();
  h->data_size = next_write - sizeof(Header);
  return 0;
}

void CvShmConfig::endWrite() {
  if (attachment != SHM_WRITE || !start_p || next_write == 0) return;
  Header* h = header();
  full_barrier();
  __atomic_store_n(&h->sequence, h->sequence + 1, __ATOMIC_RELEASE);
  next_write = 0;
}

bool CvShmConfig::stableHeader(Header& h, uint64_t& seq) {
  if (!verifyShm()) return false;
  seq = __atomic_load_n(&header()->sequence, __ATOMIC_ACQUIRE);
  if (seq & 1) return false;
  memcpy(&h, start_p, sizeof h);
  return true;
}

bool CvShmConfig::stillStable(uint64_t seq) {
  full_barrier();
  return __atomic_load_n(&header()->sequence, __ATOMIC_ACQUIRE) == seq;
}

bool CvShmConfig::readBuffer(int kind, std::string& out) {
  Header h;
  uint64_t seq;
  if (!stableHeader(h, seq)) return false;
  for (const Entry& e : h.buffers) {
    if (e.length == 0 || e.kind != kind) continue;
    if (e.offset < sizeof(Header) || e.offset > size || e.length > size - e.offset) return false;
    out.assign(start_p + e.offset, e.length);
    return stillStable(seq);
  }
  return false;
}

CvConfigStats* CvShmConfig::readStats() {
  Header h;
  uint64_t seq;
  if (!stableHeader(h, seq)) return nullptr;
  const Entry& e = h.stats;
  if (e.length == 0 || e.offset < sizeof(Header) || e.offset > size || e.length > size - e.offset)
    return nullptr;
  std::string bytes(start_p + e.offset, e.length);
  if (!stillStable(seq)) return nullptr;
  return decodeStats(bytes);
}

CvConfigStats* CvShmConfig::decodeStats(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  CvStream in(new BufferFileDesc(bytes));
  in.decode();
  auto* s = new CvConfigStats;
  s->get_ref("CvShmConfig::readStats");
  Element& el = *s;
  if (!in.route(el)) {
    s->rel_ref("CvShmConfig::readStats");
    return nullptr;
  }
  return s;
}

CvShmConfig::ReadResult CvShmConfig::readAll(std::string& stats, std::vector<std::string>& buffers) {
  stats.clear();
  buffers.assign(kBufferCount, std::string());
  if (!verifyShm()) return kBad;
  Header h;
  uint64_t seq;
  if (!stableHeader(h, seq)) return kChanged;
  auto inside = [this](const Entry& e) {
    return e.length == 0 || (e.offset >= sizeof(Header) && e.offset <= size && e.length <= size - e.offset);
  };
  // A header copied while a write began may point anywhere: judged only
  // once the sequence shows the copy whole.
  bool bad = !inside(h.stats);
  if (!bad) stats.assign(start_p + h.stats.offset, h.stats.length);
  for (const Entry& e : h.buffers) {
    if (e.length == 0 || bad) continue;
    if (!inside(e)) {
      bad = true;
      break;
    }
    for (uint32_t i = 0; i < kBufferCount; ++i)
      if (kListKinds[i] == e.kind && buffers[i].empty()) {
        buffers[i].assign(start_p + e.offset, e.length);
        break;
      }
  }
  if (!stillStable(seq)) return kChanged;
  return bad ? kBad : kStable;
}
