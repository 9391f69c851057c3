// The resource manager's changes of the registered schedulers (210): the
// actions, the jobs each new registration is given, and what is left alone.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/common/AllJobsRmEvent.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "net/PeerIdentity.h"
#include "KmDaemon.h"
#include "SchedulerRegistrationInboundTransaction.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "ScheddLockGuards.h"

namespace {

using Action = SchedulerRegistrationInboundTransaction;

// Keeps what would be delivered instead of sending it: the registration's
// id and the event (one reference held).
class RecordingRegistrations : public SchedulerRegistrationManager {
 public:
  // Gives back the reference deliver() took on each event, so the recorder may go only after the
  // tests have finished reading delivered.
  ~RecordingRegistrations() override {
    for (auto& d : delivered) d.second->rel_ref("test");
  }
  std::vector<std::pair<std::string, RmEvent*>> delivered;

 protected:
  void deliver(RmEvent* e, SchedulerRegistration* r) override {
    // The extra reference keeps the event readable by given() after the transaction that made it
    // is gone. It is dropped in the destructor, or by the table test when it empties the list
    // between cases.
    e->get_ref("test");
    delivered.emplace_back(r->scheduler_id().c_str(), e);
  }
};

// Host and port are the same for each registration, so a test can tell that they came through the
// wire by comparing with "sched.example" and 4567.
SchedulerRegistration* registration(const char* id) {
  auto* r = SchedulerRegistration::createNew();
  r->set_scheduler_id(string(id));
  r->set_scheduler_hostname(string("sched.example"));
  r->set_scheduler_port(4567);
  return r;
}

// Where a request ends: complete, broken off before the list is finished, or a well-formed record
// that stops after the list and leaves out the action.
enum Cut { kWhole, kInsideTheList, kNoAction };

// The record as the resource manager writes it.
std::string request(const std::vector<const char*>& ids, int action, Cut cut) {
  ContextList<SchedulerRegistration> list;
  list.notOwner();
  list.donotLocate();
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (const char* id : ids) list.insert_last(registration(id), c);
  // Not deleted here, because the stream takes the descriptor over. For that reason the bytes are
  // copied out below while s is still alive.
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(list.encodeFastPath(s));
  // Leaving the action out still gives a properly ended record, so the reader gets the whole list
  // and fails only when it asks for the action.
  if (cut != kNoAction) {
    EXPECT_TRUE(s.route(action));
  }
  EXPECT_TRUE(s.endofrecord(1));
  list.clearList();
  std::string bytes = out->bytes();
  // The action is the last 4 bytes of the record, so dropping 12 takes it and the final 8 bytes of
  // the list. The reader must therefore fail while decoding registrations, before it has an action
  // to carry out.
  if (cut == kInsideTheList) bytes.resize(bytes.size() - 12);
  return bytes;
}

// Runs requests against a daemon that holds four jobs and the registrations "old" and "ext1", in
// that order. The recorder stands in for the daemon's manager, so a test can compare both the
// resulting registrations and the events that would have been sent.
class SchedulerRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
    // The daemon's own manager has to go before the pointer is overwritten. From here the recorder
    // belongs to the daemon, and TearDown deletes only d.
    delete d->_scheduler_registrations;
    d->_scheduler_registrations = regs = new RecordingRegistrations;
    // Jobs without scheduler id, of ext1, of ext2 and of the built-in
    // scheduler (which filing gives a job that names none).
    const char* owners[] = {"", "ext1", "ext2", nullptr};
    // The jobs become h.1 to h.4 with one step each. The scheduler id is set after insertJob
    // because filing fills in the built-in scheduler for a job that names none: h.1 is emptied
    // again afterwards, while h.4, whose owner is null, keeps what filing gave it.
    for (int i = 0; i < 4; ++i) {
      std::string id = "h." + std::to_string(i + 1);
      KmJob* j = make_test_job(id, {(id + ".0").c_str()});
      jobs.push_back(j);
      ASSERT_EQ(d->insertJob(j, 0), 0);
      if (owners[i]) j->schedulerId(string(owners[i]));
    }
    regs->addSchedulerRegistration(registration("old"));
    regs->addSchedulerRegistration(registration("ext1"));
  }
  void TearDown() override {
    // The trees are cleared under their write lock. The guard was made on *d, so it is released by
    // hand; left to the end of the function, it would let go of a lock in a daemon already
    // deleted.
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    treeLock.release();
    for (KmJob* j : jobs) j->rel_ref("test");
    Machine::clearRegistry();
    delete d;
  }
  void receive(const std::string& bytes) {
    CvStream s(new BufferFileDesc(bytes));
    auto* t = new SchedulerRegistrationInboundTransaction;
    // The reference held here keeps the transaction alive through do_command, and dropping it
    // afterwards lets it go together with whatever it still holds. The reference count test relies
    // on that.
    t->get_ref("test");
    t->setStream(&s);
    t->do_command();
    t->rel_ref("test");
  }
  // Ids come in the manager's own order, so comparisons with this list check the position of a
  // registration as well as its presence.
  std::vector<std::string> registered() {
    std::vector<std::string> ids;
    regs->forEach([&](SchedulerRegistration* r) { ids.push_back(r->scheduler_id().c_str()); });
    return ids;
  }
  // Registration id -> the ids of the jobs it was given.
  std::map<std::string, std::vector<std::string>> given() {
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [reg, e] : regs->delivered) {
      auto* all = dynamic_cast<AllJobsRmEvent*>(e);
      EXPECT_NE(all, nullptr);
      // EXPECT_NE records the failure but goes on, so an event of another kind has to be skipped
      // before it is used.
      if (!all) continue;
      EXPECT_EQ(std::string(all->schedulerId().c_str()), reg) << "the event names its registration";
      std::vector<std::string>& ids = out[reg];
      // The list for this id is filled just below, so a second event for the same registration
      // would find the jobs of the first one here.
      EXPECT_TRUE(ids.empty()) << "one event per registration";
      for (int i = 0; i < all->count(); ++i) ids.push_back(dynamic_cast<Job*>(all->job(i))->id().c_str());
    }
    return out;
  }

  KmDaemon* d = nullptr;
  RecordingRegistrations* regs = nullptr;
  std::vector<KmJob*> jobs;
};

}  // namespace

// A registration is given the jobs that name it and those that name no scheduler. With REPLACE by
// "" and "ext2", ext2 gets h.3, which names it, and h.1, which names none, while the empty id gets
// all four. Requests that cannot be read to the end, or whose action is unknown, must change
// nothing and deliver nothing.
TEST_F(SchedulerRegistrationTest, ActionsChangeTheRegistrationsAndGiveNewOnesTheirJobs) {
  using Given = std::map<std::string, std::vector<std::string>>;
  const std::vector<std::string> untouched = {"old", "ext1"};
  struct Case {
    const char* name;
    std::vector<const char*> list;
    int action;
    Cut cut;
    std::vector<std::string> after;
    Given given;
  } cases[] = {
      {"REPLACE with an empty list", {}, Action::SCHEDULER_REGISTRATION_REPLACE, kWhole, {}, {}},
      {"REPLACE",
       {"", "ext2"},
       Action::SCHEDULER_REGISTRATION_REPLACE,
       kWhole,
       {"", "ext2"},
       Given{{"", {"h.1", "h.2", "h.3", "h.4"}}, {"ext2", {"h.1", "h.3"}}}},
      // ext1 is renewed (and goes last); the scheduler without id gets every
      // job; one whose id no job names still gets the jobs naming none.
      {"ADD",
       {"ext1", "", "ext3"},
       Action::SCHEDULER_REGISTRATION_ADD,
       kWhole,
       {"old", "ext1", "", "ext3"},
       Given{{"ext1", {"h.1", "h.2"}}, {"", {"h.1", "h.2", "h.3", "h.4"}}, {"ext3", {"h.1"}}}},
      {"REMOVE", {"ext1", "not-there"}, Action::SCHEDULER_REGISTRATION_REMOVE, kWhole, {"old"}, {}},
      {"unknown action", {"ext2"}, 7, kWhole, untouched, {}},
      {"list cut short",
       {"ext2", "ext3"},
       Action::SCHEDULER_REGISTRATION_REPLACE,
       kInsideTheList,
       untouched,
       {}},
      {"no action", {"ext2"}, Action::SCHEDULER_REGISTRATION_REPLACE, kNoAction, untouched, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from "old" and "ext1", since the one before may have replaced or
    // removed them.
    regs->destroySchedulerRegistrations();
    regs->addSchedulerRegistration(registration("old"));
    regs->addSchedulerRegistration(registration("ext1"));
    // References are given back before the list is emptied; clear() alone would only drop the
    // pointers.
    for (auto& e : regs->delivered) e.second->rel_ref("test");
    regs->delivered.clear();

    CaptureLog log(D_ALWAYS);
    receive(request(c.list, c.action, c.cut));
    EXPECT_EQ(registered(), c.after);
    EXPECT_EQ(given(), c.given);
    // Only the unknown action has to leave this message; the two broken requests are judged by
    // their lack of effect.
    if (c.action == 7) {
      EXPECT_NE(log.text().find("ERROR: unrecognized scheduler_registrations_action = 7\n"),
                std::string::npos);
    }
  }
}

TEST_F(SchedulerRegistrationTest, AddedRegistrationsAreTheReceivedOnesWithTheirDestination) {
  receive(request({"ext3"}, Action::SCHEDULER_REGISTRATION_ADD, kWhole));
  SchedulerRegistration* r = regs->getSchedulerRegistration(string("ext3"));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->scheduler_hostname().c_str(), "sched.example");
  EXPECT_EQ(r->scheduler_port(), 4567);
  // A count above 1 would mean that the received list or the transaction had kept a reference.
  EXPECT_EQ(r->display_ref(), 1) << "the manager's reference alone once the transaction is gone";
}

TEST_F(SchedulerRegistrationTest, ASchedulerWithoutJobsThatConcernItIsSentNothing) {
  // h.1 was the only job with an empty id. Now h.1 and h.3 name ext2, h.2 names ext1 and h.4 the
  // built-in scheduler, so nothing is left for ext3. It is still registered, only without an
  // event.
  jobs[0]->schedulerId(string("ext2"));  // no job names no scheduler now
  receive(request({"ext3"}, Action::SCHEDULER_REGISTRATION_ADD, kWhole));
  EXPECT_EQ(registered(), (std::vector<std::string>{"old", "ext1", "ext3"}));
  EXPECT_TRUE(regs->delivered.empty());
}

// The filter answers 1 to refuse and 0 to let the command run. Both properties are needed: a
// cluster daemon that is not authenticated is refused, and so is an authenticated user.
TEST_F(SchedulerRegistrationTest, OnlyAnAuthenticatedClusterDaemonIsHeard) {
  struct Case {
    const char* name;
    bool has_peer;
    bool authenticated;
    bool cluster_daemon;
    int refused;
  } cases[] = {
      {"no identity", false, false, false, 1},
      {"unauthenticated", true, false, true, 1},
      {"a user", true, true, false, 1},
      {"a cluster daemon", true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.cluster_daemon = c.cluster_daemon;
    // No stream is set, since only the filter is called and the command itself never runs.
    SchedulerRegistrationInboundTransaction t;
    if (c.has_peer) t.setPeerIdentity(&id);
    EXPECT_EQ(t.commandFilter(), c.refused);
  }
}
