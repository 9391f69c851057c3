/*
 * Sends the name of a role's manager to a peer and, where asked, reports back to whoever waits for
 * a group of such notices. do_command writes the name and lowers the shared measure after a
 * successful send, reInit decides on another try, and the destructor counts the notice as
 * finished. The classes at the end add only their number, their failure text and the source of the
 * measure.
 */
#include "NoticeCommandOut.h"

#include <utility>

#include "CMnotifyRESDOut.h"
#include "CMnotifyRegMgrOut.h"
#include "CMnotifyStreamCommandOut.h"
#include "Master.h"
#include "RESDnotifyRegMgrOut.h"
#include "RESDnotifyStreamCommandOut.h"
#include "RegMgrnotifyStreamCommandOut.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

int VersionMeasure::value() {
  std::lock_guard<std::mutex> g(lock_);
  return value_;
}

// The first version replaces -1, later ones only lower it: 5, then 7, then 3 leaves 5, 5 and 3.
void VersionMeasure::lower(int v) {
  if (v == -1) return;
  std::lock_guard<std::mutex> g(lock_);
  if (value_ == -1 || value_ > v) value_ = v;
}

void NoticeCountdown::release() {
  std::lock_guard<std::mutex> g(lock_);
  // Starting from 2, the first release leaves 1 and wakes nobody; the second reaches 0 and wakes
  // the waiters. Further releases change nothing.
  if (left_ > 0 && --left_ == 0) done_.notify_all();
}

void NoticeCountdown::wait() {
  // Declared before the mutex lock and so ended after it: the thread does not hold lock_ while it
  // takes the thread control back.
  Thread::BlockingSection b;
  std::unique_lock<std::mutex> g(lock_);
  // The condition is tested before sleeping and after each wake-up, so a release that came earlier
  // is not missed.
  done_.wait(g, [this] { return left_ <= 0; });
}

int NoticeCountdown::left() {
  std::lock_guard<std::mutex> g(lock_);
  return left_;
}

NoticeCommandOut::NoticeCommandOut(int number, const char* failure, const string& manager)
    : OutboundTransAction(number, SockStream), failure_(failure), manager_(manager) {
  sender = CV_XactMaster;
}

NoticeCommandOut::~NoticeCommandOut() {
  // Runs for failed notices too; otherwise wait() would never return.
  if (countdown_) countdown_->release();
}

void NoticeCommandOut::report(std::shared_ptr<VersionMeasure> measure,
                              std::shared_ptr<NoticeCountdown> countdown) {
  measure_ = std::move(measure);
  countdown_ = std::move(countdown);
}

void NoticeCommandOut::set_thread_control() {
  Thread::loseControl();
}

void NoticeCommandOut::do_command() {
  // route() takes a string it may also fill, as on the receiving side, so a copy goes in and
  // manager_ stays intact for a retry.
  string name = manager_;
  if (!stream->route(name)) {
    dprintfx(D_ALWAYS, "%s", failure_);
    status = 0;
    return;
  }
  status = stream->endofrecord(1);
  // The version counts only once the record has ended successfully.
  if (status && measure_) measure_->lower(remoteVersion());
}

int NoticeCommandOut::reInit(int) {
  if (shuttingDown()) {
    dprintfx(D_ALWAYS, "%s: Shutdown in progress, transaction will not be retried.\n", __PRETTY_FUNCTION__);
    return DEQUEUE;
  }
  // The test uses the value before the decrement: 1 gives RETRY and leaves 0, then 0 gives
  // DEQUEUE.
  return retries_left-- > 0 ? RETRY : DEQUEUE;
}

bool NoticeCommandOut::shuttingDown() {
  return Master::theMaster && Master::theMaster->shuttingDown();
}

CMnotifyStreamCommandOut::CMnotifyStreamCommandOut(const string& central_manager)
    : NoticeCommandOut(CMnotifyCmd, "MasterCmnotifyStreamCommandOut: Cannot send Central Manager Name.\n",
                       central_manager) {}

RESDnotifyStreamCommandOut::RESDnotifyStreamCommandOut(const string& resource_manager)
    : NoticeCommandOut(RESDnotifyCmd,
                       "MasterResdnotifyStreamCommandOut: Cannot send Resource Manager Name.\n",
                       resource_manager) {}

RegMgrnotifyStreamCommandOut::RegMgrnotifyStreamCommandOut(const string& regional_manager)
    : NoticeCommandOut(RegMgrNotifyCmd,
                       "MasterRegMgrnotifyStreamCommandOut: Cannot send Region Manager Name.\n",
                       regional_manager) {}

CMnotifyRESDOut::CMnotifyRESDOut(const string& central_manager, std::shared_ptr<VersionMeasure> oldest,
                                 std::shared_ptr<NoticeCountdown> countdown)
    : CMnotifyStreamCommandOut(central_manager) {
  // Without a countdown nobody waits for the result, so the measure is not carried either.
  if (countdown) report(std::move(oldest), std::move(countdown));
}

CMnotifyRegMgrOut::CMnotifyRegMgrOut(const string& central_manager, std::shared_ptr<RegionView> region,
                                     std::shared_ptr<NoticeCountdown> countdown)
    : CMnotifyStreamCommandOut(central_manager), region_(std::move(region)) {
  // The measure first: the countdown goes into report.
  std::shared_ptr<VersionMeasure> measure = region_ && countdown ? region_->version() : nullptr;
  // A countdown without a region is still carried, with a null measure, so the waiter's count
  // comes out right.
  report(std::move(measure), std::move(countdown));
}

RESDnotifyRegMgrOut::RESDnotifyRegMgrOut(const string& resource_manager, std::shared_ptr<RegionView> region,
                                         std::shared_ptr<NoticeCountdown> countdown)
    : RESDnotifyStreamCommandOut(resource_manager), region_(std::move(region)) {
  // The measure first: the countdown goes into report.
  std::shared_ptr<VersionMeasure> measure = region_ && countdown ? region_->version() : nullptr;
  report(std::move(measure), std::move(countdown));
}
