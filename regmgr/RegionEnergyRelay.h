// RegionEnergyRelay is the region manager's copy of the cluster's node
// energy coefficients, downloaded once from the resource manager after each
// region notice to a resource manager that serves the download
// (CV_VERSION_ENERGY or later) and handed to the region's execution daemons
// when they ask (GetEnergyCoEfficientsCmd 249), so that they need not ask
// the resource manager.
//
// State, under energy_lock (traced "energy lock"):
//   hasData            -1 not known yet (start), 0 the resource manager said
//                      the energy functions are disabled, 1 coefficients held
//   prepareEnergyData  a download is under way: true from the moment one is
//                      queued until every download queued has ended, however
//                      it ended (answered, unreadable, dropped by its queue),
//                      so that execution daemons are never told to try later
//                      for a download that is no longer coming
//   engCoeff           the held set (owning handle), replaced whole by each
//                      good download and kept by every other outcome
// An execution daemon is answered 1 whenever a set is held, even while a
// new download is under way; 0 when the functions are disabled; -1 (ask
// later) otherwise.
//
// Ownership: reference counted (RefCounted, held through Ref); the daemon
// holds one reference and each download one of its own, since its queue may
// release it after the daemon has gone. Thread-safe; energy_lock is a leaf
// (nothing is taken under it).
#pragma once

#include "job/CvCoEfficients.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/Ref.h"
#include "util/RefCount.h"

class CvNetProcess;
class CvStream;

class RegionEnergyRelay : public RefCounted {
 public:
  // What an execution daemon is answered.
  static constexpr int kCoefficients = 1;
  static constexpr int kDisabled = 0;
  static constexpr int kAskLater = -1;

  // Whether a resource manager speaking version serves the download: an
  // unknown version (-1) counts as older.
  static bool servesDownload(int version);

  // A region notice went to the resource manager, which speaks version (as
  // the notice's stream learnt it): when it serves the download, one is
  // queued to it on process's resource manager queue (self: this relay's
  // handle, which the download keeps). Any thread, no lock held.
  static void regionNoticeSent(const Ref<RegionEnergyRelay>& self, CvNetProcess& process, int version);

  // A download exists (queued or running) from downloadStarted to its
  // downloadEnded; one call each per download.
  void downloadStarted();
  void downloadEnded();
  // A download's outcomes: a good set (held from now on, hasData 1), or the
  // functions disabled (hasData 0, the old set kept). Any other outcome
  // changes neither.
  void coefficientsReceived(Ref<CvCoEfficients> set);
  void energyDisabled();

  // Writes the answer to an execution daemon's request on s (encoding): the
  // XDR int kCoefficients followed by the held set, kDisabled, or
  // kAskLater; energy_lock is held shared until the set is written, so no
  // download replaces it meanwhile. fn names the caller in the logs. The
  // record is not ended. Answers the stream's result and, in answer, what
  // was answered.
  int writeAnswer(CvStream& s, const char* fn, int& answer);

  // The state as it is now (for the logs and the tests).
  int hasData();
  bool prepareEnergyData();
  Ref<CvCoEfficients> engCoeff();

 private:
  Semaphore energy_lock{1, 0, Semaphore::SEM_DEFAULT};
  int hasData_ GUARDED_BY(energy_lock) = -1;
  // Downloads that exist; prepareEnergyData is "some do".
  int downloads_ GUARDED_BY(energy_lock) = 0;
  Ref<CvCoEfficients> engCoeff_ GUARDED_BY(energy_lock);
};
