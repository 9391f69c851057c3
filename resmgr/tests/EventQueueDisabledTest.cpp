// A scheduler's disabled event queue (225): the stored registration of that
// id, when the notice is not older than it and its queue is still enabled,
// gets one resource-manager-up event of its own and its queue is marked
// disabled; anything else changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventQueueDisabledInboundTransaction.h"
#include "ResMgrDaemon.h"
#include "api/common/ResourceManagerUpRmEvent.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "api/common/SchedulerRegistrationsGuard.h"
#include "config/SchedulerRegistration.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

// Records what would be sent instead of sending it.
class RecordingManager : public SchedulerRegistrationManager {
 public:
  // Holds copies of the ids and not the pointers given to deliver, so the entries can be checked
  // after the event is gone. The id inside the event and the id of its receiver are kept apart,
  // since each could be wrong alone.
  struct Sent {
    int type;
    std::string event_id;
    std::string to;
  };
  std::vector<Sent> sent;

 protected:
  // Replaces the sending step and does not call the base version, so no connection is tried while
  // the logic that chooses the receiver still runs.
  void deliver(RmEvent* event, SchedulerRegistration* reg) override {
    sent.push_back({event->eventType(), event->schedulerId().c_str(), reg->scheduler_id().c_str()});
  }
};

SchedulerRegistration* registration(const char* id, time_t when, int port = 7777) {
  SchedulerRegistration* r = SchedulerRegistration::createNew();
  r->set_scheduler_id(string(id));
  r->set_scheduler_hostname(string("sched.test"));
  r->set_scheduler_port(port);
  r->set_registration_time(when);
  return r;
}

// Puts the registrations into m's list in memory only (no spool file).
void store(SchedulerRegistrationManager& m, std::vector<SchedulerRegistration*> regs) {
  SchedulerRegistrationsGuard hold(m, "scheduler_registrations", "test");
  // The qualified name bypasses virtual dispatch, so the base class's own version runs even if m
  // is of a derived class that overrides it. The guard is held for the whole loop, as the list is
  // being changed.
  for (SchedulerRegistration* r : regs) m.SchedulerRegistrationManager::addSchedulerRegistration(r);
}

const char kDisabledText[] = "has been disabled.";
const char kNotFoundText[] = "Possibly, RMD spool is not on NFS.";

}  // namespace

TEST(EventQueueDisabledTest, OnlyAStoredEnabledRegistrationNoNewerThanTheNoticeGetsOneUpEvent) {
  Thread::initialize();
  // The stored sched1 has time 1000. A notice with 1000 or 2000 is not older and takes effect; 999
  // speaks of an earlier registration and must leave the present one enabled.
  struct Case {
    const char* what;
    const char* id;
    time_t received_time;
    int notices;
    size_t events;       // up events sent to "sched1"
    bool disabled_text;  // "has been disabled." logged
    bool not_found_text;
  } cases[] = {
      {"the same registration", "sched1", 1000, 1, 1, true, false},
      {"a newer registration of the same id", "sched1", 2000, 1, 1, true, false},
      {"the same notice twice", "sched1", 1000, 2, 1, true, false},
      {"an older registration of the same id", "sched1", 999, 1, 0, false, false},
      {"an id that is not stored", "sched9", 1000, 1, 0, false, true},
      {"the empty id", "", 1000, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingManager m;
    // Each row gets its own manager, so a queue disabled in one row is enabled again in the next.
    // sched2 is a bystander that must never be touched.
    store(m, {registration("sched1", 1000), registration("sched2", 1000)});
    Ref<SchedulerRegistration> received(registration(c.id, c.received_time), "test");
    CaptureLog log(D_ALWAYS);
    for (int i = 0; i < c.notices; ++i) {
      // The guard is held around each call to disable and released between notices. In the row
      // with two notices, the first sends the event and marks the queue; the second finds it
      // marked and sends nothing, so the count stays at 1.
      SchedulerRegistrationsGuard hold(m, "scheduler_registrations", "test");
      EventQueueDisabledInboundTransaction::disable(m, *received);
    }
    ASSERT_EQ(m.sent.size(), c.events);
    for (const auto& s : m.sent) {
      EXPECT_EQ(s.type, CVR_RESOURCE_MGR_UP_EVENT);
      EXPECT_EQ(s.to, "sched1") << "the up event goes to that registration alone";
      EXPECT_EQ(s.event_id, "sched1");
    }
    // Event and mark go together: a queue is marked exactly when an event was sent.
    EXPECT_EQ(m.getSchedulerRegistration(string("sched1"))->event_queue_enabled, c.events ? 0 : 1);
    EXPECT_EQ(m.getSchedulerRegistration(string("sched2"))->event_queue_enabled, 1);
    std::string text = log.text();
    EXPECT_EQ(text.find(kDisabledText) != std::string::npos, c.disabled_text) << text;
    if (c.disabled_text) {
      EXPECT_NE(text.find("Event queue for scheduler sched1 on sched.test has been disabled."),
                std::string::npos)
          << text;
    }
    EXPECT_EQ(text.find(kNotFoundText) != std::string::npos, c.not_found_text) << text;
  }
}

TEST(EventQueueDisabledTest, TheNoticeIsReadInFastPathFormAndNeverAnswered) {
  Thread::initialize();
  ResMgrDaemon d;
  // Port 0: the up event is handed to the registration and not sent on.
  store(d.registrations(), {registration("sched1", 1000, 0)});
  // A second object with the same id and time, so the notice is matched by its values and not by
  // being the stored object.
  Ref<SchedulerRegistration> sent(registration("sched1", 1000, 0), "test");
  std::string bytes;
  {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    ASSERT_TRUE(sent->routeFastPath(s) && s.endofrecord(1));
    bytes = out->bytes();
  }
  struct Case {
    const char* what;
    // The cut request keeps the first half of the bytes, so reading the registration runs out of
    // data.
    std::string request;
    bool read;
  } cases[] = {
      {"a whole registration", bytes, true},
      {"a cut registration", bytes.substr(0, bytes.size() / 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log(D_ALWAYS);
    auto* fd = new BufferFileDesc(c.request);
    CvStream s(fd);
    s.decode();
    EventQueueDisabledInboundTransaction t;
    t.setStream(&s);
    t.do_command();
    // A reply would be appended to the buffer that holds the request, so an unchanged size proves
    // that nothing was written.
    EXPECT_EQ(fd->bytes().size(), c.request.size()) << "nothing is answered";
    std::string text = log.text();
    EXPECT_EQ(text.find("unable to receive scheduler_registration data") != std::string::npos, !c.read)
        << text;
  }
  // The transaction was never given d, so this also shows that do_command reached the daemon's own
  // list. The mark comes from the whole registration; the cut one was never read.
  SchedulerRegistrationsGuard hold(d.registrations(), "scheduler_registrations", "test");
  EXPECT_EQ(d.registrations().getSchedulerRegistration(string("sched1"))->event_queue_enabled, 0);
}
