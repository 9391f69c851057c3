/*
 * Keeps the energy coefficients between the resource manager, which supplies them, and the
 * execution daemons, which ask for them. A region notice queues a download; the download reports
 * its start, outcome and end through the methods here, and writeAnswer turns the resulting state
 * into a reply. All of that state is read and written under energy_lock, shared for readers and
 * exclusive for writers.
 */
#include "RegionEnergyRelay.h"

#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "fwork/CvNetProcess.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
const char kLabel[] = "energy lock";
}  // namespace

bool RegionEnergyRelay::servesDownload(int version) {
  return version >= CV_VERSION_ENERGY;
}

void RegionEnergyRelay::regionNoticeSent(const Ref<RegionEnergyRelay>& self, CvNetProcess& process,
                                         int version) {
  const char* fn = __PRETTY_FUNCTION__;
  // An unknown version of -1 fails the comparison, so no download is created and the count stays
  // as it was.
  if (!self || !servesDownload(version)) return;
  // The download counts as under way from here on, before it is queued.
  Ref<OutboundTransAction> download(new GetEnergyCoefficientsOutboundTransaction(self), fn);
  if (!process.queueResourceManager(download.get()))
    dprintfx(D_ALWAYS, "%s: no resource manager to download the energy coefficients from.\n", fn);
}

void RegionEnergyRelay::downloadStarted() {
  TracedLock g(energy_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLabel);
  ++downloads_;
}

void RegionEnergyRelay::downloadEnded() {
  TracedLock g(energy_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLabel);
  // The count stops at zero; a negative one would hide the next download from prepareEnergyData.
  if (downloads_ > 0) --downloads_;
}

void RegionEnergyRelay::coefficientsReceived(Ref<CvCoEfficients> set) {
  TracedLock g(energy_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLabel);
  // The exclusive lock waits for answers being written under the shared one, so a set is not
  // replaced halfway through its sending.
  engCoeff_ = std::move(set);
  hasData_ = 1;
}

void RegionEnergyRelay::energyDisabled() {
  TracedLock g(energy_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLabel);
  hasData_ = 0;
}

int RegionEnergyRelay::writeAnswer(CvStream& s, const char* fn, int& answer) {
  TracedLock g(energy_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLabel);
  // Stays the answer unless a case below changes it: with hasData_ at -1 the daemon is told -1,
  // whether or not a download is under way, and downloads_ affects the log alone.
  answer = kAskLater;
  if (hasData_ == 1) {
    dprintfx(D_FULLDEBUG, "%s: The regmgr has data from resmgr\n", fn);
    if (engCoeff_) answer = kCoefficients;
  } else if (hasData_ == 0) {
    dprintfx(D_FULLDEBUG, "%s: The energy function is disabled.\n", fn);
    answer = kDisabled;
  } else if (downloads_ > 0) {
    dprintfx(D_FULLDEBUG, "%s: The regmgr is downloading coefficients, try later.\n", fn);
  }
  dprintfx(D_FULLDEBUG, "%s: send back hasEngData %d to startd.\n", fn, answer);
  s.encode();
  // Route works on this copy, so answer keeps its value for the test below and for the caller.
  int flag = answer;
  int rc = s.route(flag);
  // The set follows only after the flag was written; the other two answers consist of the flag
  // alone.
  if (rc && answer == kCoefficients) {
    Element* e = engCoeff_.get();
    rc = s.route(e);
  }
  return rc;
}

int RegionEnergyRelay::hasData() {
  TracedLock g(energy_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLabel);
  return hasData_;
}

bool RegionEnergyRelay::prepareEnergyData() {
  TracedLock g(energy_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLabel);
  return downloads_ > 0;
}

Ref<CvCoEfficients> RegionEnergyRelay::engCoeff() {
  TracedLock g(energy_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLabel);
  // The caller gets a handle of its own, which keeps this set alive after a later download
  // replaces it.
  return engCoeff_;
}
