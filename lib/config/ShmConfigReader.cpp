#include "config/ShmConfigReader.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/CvConfig.h"
#include "config/CvConfigStats.h"
#include "config/CvMasterConfig.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigReader.h"
#include "util/CvError.h"
#include "util/Debug.h"

namespace {

CvError* refusal(const char* fmt, key_t key) {
  return new CvError(1, CvError::SEVERROR, nullptr, fmt, static_cast<unsigned>(key));
}

// The segment of key, attached for reading once it shows it is root's and
// published; throws the refusal otherwise.
std::unique_ptr<CvShmConfig> attach_published(key_t key) {
  int id = shmget(key, 0, 0);
  if (id < 0) {
    if (errno == ENOENT) throw refusal("no configuration segment for the key 0x%08x", key);
    int e = errno;
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "the configuration segment 0x%08x cannot be found: errno = %d [%s]",
                      static_cast<unsigned>(key), e, strerror(e));
  }
  shmid_ds st;
  if (shmctl(id, IPC_STAT, &st) != 0) {
    // Root's segment is readable by every user once published (0744).
    if (errno == EACCES)
      throw refusal("the configuration segment 0x%08x is not published (it cannot be read)", key);
    int e = errno;
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "the configuration segment 0x%08x cannot be examined: errno = %d [%s]",
                      static_cast<unsigned>(key), e, strerror(e));
  }
  // Judged before anything is attached: another user's segment is never
  // read, whatever it holds.
  if (!CvShmConfig::rootMade(st.shm_perm))
    throw refusal("the shared memory segment 0x%08x is not a configuration segment (not root's)", key);
  if ((st.shm_perm.mode & 0777) != 0744)
    throw refusal("the configuration segment 0x%08x is not published", key);
  std::unique_ptr<CvShmConfig> shm;
  try {
    shm = std::make_unique<CvShmConfig>(key, CvShmConfig::SHM_READ, 0, 0);
    shm->attachShm();
  } catch (CvError* e) {
    CvError* why =
        new CvError(1, CvError::SEVERROR, nullptr, "the configuration segment 0x%08x cannot be read: %s",
                    static_cast<unsigned>(key), e->text().c_str());
    delete e;
    throw why;
  }
  if (shm->olderLayout())
    throw refusal(
        "the configuration segment 0x%08x has an older layout: the configurator has not rewritten it", key);
  if (!shm->verifyShm())
    throw refusal("the shared memory segment 0x%08x is not a configuration segment", key);
  return shm;
}

}  // namespace

key_t ShmConfigReader::keyOf(const CvMasterConfig& master) {
  return CvConfig::firstShmKey(master, getenv("CORVA_SHM_KEY"));
}

void ShmConfigReader::read(key_t key) {
  read(key, [](int) { usleep(kPauseMicroseconds); });
}

void ShmConfigReader::read(key_t key, const std::function<void(int)>& between) {
  std::unique_ptr<CvShmConfig> shm = attach_published(key);
  std::string stats;
  std::vector<std::string> lists;
  CvShmConfig::ReadResult got = CvShmConfig::kChanged;
  for (int t = 0; t < kReadTries; ++t) {
    if (t > 0) between(t);
    got = shm->readAll(stats, lists);
    if (got != CvShmConfig::kChanged) break;
  }
  shm.reset();
  if (got == CvShmConfig::kChanged)
    throw refusal("the configuration segment 0x%08x kept changing while it was read", key);
  // Every complete write stores the statistics first.
  CvConfigStats* held = got == CvShmConfig::kStable ? CvShmConfig::decodeStats(stats) : nullptr;
  if (!held)
    throw refusal("the configuration segment 0x%08x does not decode (its header or statistics)", key);
  held->rel_ref("CvShmConfig::readStats");
  if (!RawConfigReader::applySegmentLists(lists, CvShmConfig::kRouteFlag))
    throw refusal("the configuration segment 0x%08x does not decode (its stanza lists)", key);
  dprintfx(D_CONFIG, "The configuration was read from the configuration segment 0x%08x.\n",
           static_cast<unsigned>(key));
}
