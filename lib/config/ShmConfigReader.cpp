#include "config/ShmConfigReader.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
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

CvError* errno_refusal(const char* what, key_t key, int e) {
  return new CvError(1, CvError::SEVERROR, nullptr, "the configuration segment 0x%08x %s: errno = %d [%s]",
                     static_cast<unsigned>(key), what, e, strerror(e));
}

// Why one try failed. A passing failure is one the configurator's rewrite
// of the segment explains for a moment (the key without a segment while
// it makes a larger one, a write under way); a refusal holds whatever
// comes next.
struct Failure {
  CvError* why = nullptr;
  bool passing = false;
};

// One try: the segment of key attached for reading once it shows it is
// root's and published, and its content copied whole into stats and lists.
// again: an earlier try found the segment missing or being written, so
// that a segment whose header does not verify yet is the new one the
// configurator is still making; seen first, such a segment is refused.
Failure read_once(key_t key, bool again, std::string& stats, std::vector<std::string>& lists) {
  int id = shmget(key, 0, 0);
  if (id < 0) {
    if (errno == ENOENT) return {refusal("no configuration segment for the key 0x%08x", key), true};
    return {errno_refusal("cannot be found", key, errno), false};
  }
  shmid_ds st;
  if (shmctl(id, IPC_STAT, &st) != 0) {
    // Root's segment is readable by every user once published (0744).
    if (errno == EACCES)
      return {refusal("the configuration segment 0x%08x is not published (it cannot be read)", key), true};
    // Removed since it was found.
    if (errno == EINVAL || errno == EIDRM)
      return {refusal("no configuration segment for the key 0x%08x", key), true};
    return {errno_refusal("cannot be examined", key, errno), false};
  }
  // Judged before anything is attached: another user's segment is never
  // read, whatever it holds.
  if (!CvShmConfig::rootMade(st.shm_perm))
    return {refusal("the shared memory segment 0x%08x is not a configuration segment (not root's)", key),
            false};
  // The configurator publishes a segment only once it is written whole: a
  // new one, or one it made larger, stays unpublished for the moment of the
  // write.
  if ((st.shm_perm.mode & 0777) != 0744)
    return {refusal("the configuration segment 0x%08x is not published", key), true};
  std::unique_ptr<CvShmConfig> shm;
  try {
    // The segment judged, not whatever the key names by now: the
    // configurator may have made the key's segment anew since the look.
    shm = std::make_unique<CvShmConfig>(key, id);
    shm->attachShm();
  } catch (CvError* e) {
    // The segment went between the look and the attach (removed, or made
    // anew under the key).
    CvError* why =
        new CvError(1, CvError::SEVERROR, nullptr, "the configuration segment 0x%08x cannot be read: %s",
                    static_cast<unsigned>(key), e->text().c_str());
    delete e;
    return {why, true};
  }
  if (shm->olderLayout())
    return {
        refusal("the configuration segment 0x%08x has an older layout: the configurator has not rewritten it",
                key),
        false};
  if (!shm->verifyShm())
    return {refusal("the shared memory segment 0x%08x is not a configuration segment", key), again};
  switch (shm->readAll(stats, lists)) {
    case CvShmConfig::kStable:
      break;
    case CvShmConfig::kChanged:
      return {refusal("the configuration segment 0x%08x kept changing while it was read", key), true};
    case CvShmConfig::kBad:
      return {refusal("the configuration segment 0x%08x does not decode (its header or statistics)", key),
              false};
  }
  // Every complete write stores the statistics first: a segment without
  // them has had none yet (one just made larger).
  if (stats.empty()) return {refusal("the configuration segment 0x%08x has not been written yet", key), true};
  return {};
}

}  // namespace

key_t ShmConfigReader::keyOf(const CvMasterConfig& master) {
  return CvConfig::firstShmKey(master, getenv("CORVA_SHM_KEY"));
}

void ShmConfigReader::read(key_t key) {
  read(key, [](int) { usleep(kPauseMicroseconds); });
}

void ShmConfigReader::read(key_t key, const std::function<void(int)>& between) {
  const auto deadline = std::chrono::steady_clock::now() + kRetryFor;
  std::string stats;
  std::vector<std::string> lists;
  bool again = false;
  for (int retry = 1;; ++retry) {
    Failure f = read_once(key, again, stats, lists);
    if (!f.why) break;
    if (!f.passing || std::chrono::steady_clock::now() >= deadline) throw f.why;
    delete f.why;
    again = true;
    between(retry);
  }
  CvConfigStats* held = CvShmConfig::decodeStats(stats);
  if (!held)
    throw refusal("the configuration segment 0x%08x does not decode (its header or statistics)", key);
  held->rel_ref("CvShmConfig::readStats");
  if (!RawConfigReader::applySegmentLists(lists, CvShmConfig::kRouteFlag))
    throw refusal("the configuration segment 0x%08x does not decode (its stanza lists)", key);
  dprintfx(D_CONFIG, "The configuration was read from the configuration segment 0x%08x.\n",
           static_cast<unsigned>(key));
}
