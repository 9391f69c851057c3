// The wire forms of the cluster's status and of a machine group's summary,
// alone and nested in the cluster and the group they travel with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/MachineGroupStatus.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/FieldRoute.h"

using namespace config_test;

namespace {

// Checks that cluster and machine group statuses survive encoding and decoding, and that malformed
// or cut records are refused. The pattern throughout is to fill a sender, encode it to a string,
// decode that string and compare field by field. Decoding starts either from a null element
// pointer, where the record's type code decides what is made, or from a pointer to an existing
// object, which is then filled in place. Objects made by decoding are held with get_ref and
// released with rel_ref under the same label. The machine registry and its factory are shared by
// the whole process, so tests that touch them must leave them as they were.
class StatusRecordsTest : public ::testing::Test {
 protected:
  // The registry outlives a test, so machines registered by one, such as "n1" below, would
  // otherwise be found by the next and upset its registry counts.
  void TearDown() override { Machine::clearRegistry(); }
};

// The vector starts at size zero, so the inserted strings are its whole content, in the order
// given.
Vector<string> strings_of(std::initializer_list<const char*> items) {
  Vector<string> v(0, 5);
  for (const char* s : items) v.insert(string(s));
  return v;
}

// Copies into standard containers, which gtest can compare and print. The cast is there to reach
// the subscript operator; the elements are read and never written.
std::vector<std::string> std_strings(const Vector<string>& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.size(); ++i) out.push_back(const_cast<Vector<string>&>(v)[i].c_str());
  return out;
}

std::vector<int> std_ints(const Vector<int>& v) {
  std::vector<int> out;
  for (int i = 0; i < v.size(); ++i) out.push_back(const_cast<Vector<int>&>(v)[i]);
  return out;
}

// Name and execution daemon state of each unavailable machine.
std::vector<std::string> unavailable_of(ClusterStatus& s) {
  std::vector<std::string> out;
  // A null cursor starts the walk from the head of the list, and next() returns null once the list
  // is exhausted.
  ContextList<CvMachine>::cursor_t c = nullptr;
  for (CvMachine* m = s.unavailable_machines().next(c); m; m = s.unavailable_machines().next(c))
    out.push_back(std::string(m->name()) + ":" + m->get_startd_state().c_str());
  return out;
}

// The six counts are all different (3, 2, 17, 4, 1, 9), so two fields swapped on the wire would
// show up in expect_same. The coefficient rows mix large, negative, fractional, zero and tiny
// values, seven to a row.
void fill(ClusterStatus& s) {
  s.schedd_total = 3;
  s.schedd_available = 2;
  s.job_steps_in_queue = 17;
  s.startd_total = 4;
  s.startd_available = 1;
  s.tasks_running = 9;
  s.absent_machines = strings_of({"ghost1", "ghost2"});
  s.energy_coefficients = {{1200000, 1, 2, 3, 4, 5, 6}, {2400000, -1.5, 0.25, 0, 0, 1e-9, 7}};
  for (const char* n : {"node-a", "node-b"}) {
    auto* m = new CvMachine(n);
    // Index 5 is the character after "node-", so node-a becomes Down and node-b Drained. The
    // differing states reveal a state attached to the wrong machine.
    m->set_startd_state(string(n[5] == 'a' ? "Down" : "Drained"));
    s.add_unavailable(m);
  }
}

// Takes non-const references because walking the unavailable machines needs them. The order of
// machines and strings counts as well as their content.
void expect_same(ClusterStatus& got, ClusterStatus& sent) {
  EXPECT_EQ(got.schedd_total, sent.schedd_total);
  EXPECT_EQ(got.schedd_available, sent.schedd_available);
  EXPECT_EQ(got.job_steps_in_queue, sent.job_steps_in_queue);
  EXPECT_EQ(got.startd_total, sent.startd_total);
  EXPECT_EQ(got.startd_available, sent.startd_available);
  EXPECT_EQ(got.tasks_running, sent.tasks_running);
  EXPECT_EQ(std_strings(got.absent_machines), std_strings(sent.absent_machines));
  // A failed ASSERT here returns from this helper alone; the calling test carries on. It skips the
  // remaining comparisons when the row counts already differ.
  ASSERT_EQ(got.energy_coefficients.size(), sent.energy_coefficients.size());
  EXPECT_EQ(ClusterStatus::flat_of(got.energy_coefficients), ClusterStatus::flat_of(sent.energy_coefficients));
  EXPECT_EQ(unavailable_of(got), unavailable_of(sent));
}

// A cluster status record that carries one coefficient list, as v says.
std::string status_with_coefficients(Element* v) {
  // Builds the record by hand so that it can hold lists a real ClusterStatus would not produce.
  // The order is type code, fields, end marker, and the && chain stops at the first step that
  // fails.
  return encode_record([&](CvStream& s) {
    int code = CV_ClusterStatusType;
    int end = CV_SpecificationEnd;
    // The count of 5 travels beside the list, so a test can tell that an accepted record delivered
    // its other field too.
    return s.route(code) && put_int(s, CV_VarClusterStatusScheddTotal, 5) &&
           put_field(s, CV_VarClusterStatusEnergyCoefficients, v) && s.route(end);
  });
}

// Yields 0.5, 1.5, 2.5 and so on, n values in all; doubles(7) ends at 6.5 and fills exactly one
// row. With n of 0 the array is empty.
Element* doubles(int n) {
  auto* a = new ArrayElement;
  for (int i = 0; i < n; ++i) a->append(Element::allocate_float(i + 0.5));
  return a;
}

}  // namespace

TEST_F(StatusRecordsTest, ClusterStatusRoundTripsAsItsOwnTypeAndInPlace) {
  Ref<ClusterStatus> sent(new ClusterStatus, "test");
  fill(*sent);
  // Pins the sender's list before encoding, so the later comparison cannot pass merely because
  // both lists are empty.
  EXPECT_EQ(unavailable_of(*sent), (std::vector<std::string>{"node-a:Down", "node-b:Drained"}));
  std::string record = encode_element(sent.get());

  // A receiver that knows nothing makes the status from its type code.
  auto s = decoder(record);
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*s, e));
  auto* got = dynamic_cast<ClusterStatus*>(e);
  ASSERT_NE(got, nullptr);
  // Takes a reference for the time the decoded object is inspected; the matching rel_ref below
  // gives it up, and got must not be used after that.
  got->get_ref("test");
  expect_same(*got, *sent);
  got->rel_ref("test");

  // In place: what was held before is replaced, not added to.
  ClusterStatus held;
  held.add_unavailable(new CvMachine("stale"));
  held.absent_machines = strings_of({"old"});
  // A non-null pointer asks for decoding into that object. The stale machine and the "old" name
  // must both be gone afterwards, since expect_same compares whole lists.
  Element* into = &held;
  ASSERT_TRUE(Element::route_decode(*decoder(record), into));
  expect_same(held, *sent);

  // clear() empties the counts and lists.
  held.clear();
  EXPECT_EQ(held.schedd_total + held.tasks_running, 0);
  EXPECT_EQ(held.unavailable_machines().size(), 0);
  EXPECT_EQ(held.absent_machines.size(), 0);
  EXPECT_TRUE(held.energy_coefficients.empty());
}

// A machine the receiver's registry makes, counting the key comparisons
// its list makes against it.
class CountingMachine : public CvMachine {
 public:
  explicit CountingMachine(const char* name) : CvMachine(name) {}
  static Machine* make(const char* name) { return new CountingMachine(name); }
  // Counts the call and then defers to the base class, so the list behaves just as it would with
  // ordinary machines.
  int matches(Element* e) override {
    ++comparisons;
    return CvMachine::matches(e);
  }
  // Static because the machines are created during decoding, out of the test's reach; a per-object
  // count could not be collected easily. It has to be reset before each measurement.
  static int comparisons;
};
int CountingMachine::comparisons = 0;

// A status of many unavailable machines is read in one pass: no arriving
// machine is compared with the ones read before it (which grew as the
// square of the list), and the list keeps the order and states sent.
TEST_F(StatusRecordsTest, ManyUnavailableMachinesAreReadWithoutComparingThem) {
  // Comparing each arrival with those before it would cost 300 * 299 / 2 = 44850 calls, far above
  // the limit of fewer than 300 checked at the end.
  constexpr int kMachines = 300;
  Ref<ClusterStatus> sent(new ClusterStatus, "test");
  std::vector<std::string> expected;
  for (int i = 0; i < kMachines; ++i) {
    std::string name = "node" + std::to_string(i);
    auto* m = new CvMachine(name.c_str());
    m->set_startd_state(string(i % 2 ? "Down" : "Drain"));
    sent->add_unavailable(m);
    expected.push_back(name + (i % 2 ? ":Down" : ":Drain"));
  }
  std::string record = encode_element(sent.get());

  // The sender's machines were built with plain new, so they are not counted; from here on,
  // machines the registry makes are.
  Machine::setFactory(&CountingMachine::make);
  CountingMachine::comparisons = 0;
  ClusterStatus held;
  held.add_unavailable(new CvMachine("stale"));
  Element* into = &held;
  // The result is stored rather than asserted at once. A failing ASSERT would leave the test
  // before the factory is put back, and later tests would then get counting machines, as TearDown
  // does not restore the factory.
  const bool decoded = Element::route_decode(*decoder(record), into);
  // Read before the list is walked below, so the figure covers the decoding and nothing after it.
  const int comparisons = CountingMachine::comparisons;
  Machine::setFactory(&CvMachine::allocMachine);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(unavailable_of(held), expected);
  EXPECT_LT(comparisons, kMachines);
}

TEST_F(StatusRecordsTest, CoefficientListsOfWholeRowsOnlyAreTaken) {
  struct Case {
    const char* what;
    Element* list;
    bool taken;
    size_t rows;
  };
  // Six numbers and one text make seven elements, a full row by length, so the refusal has to come
  // from the element's kind. The integer list below has seven elements for the same reason.
  auto* mixed = new ArrayElement;
  for (int i = 0; i < 6; ++i) mixed->append(Element::allocate_float(i));
  mixed->append(Element::allocate_string(string("x")));
  auto* ints = new ArrayElement;
  for (int i = 0; i < 7; ++i) ints->append(Element::allocate_int(i));
  // A row is seven values: 21 values give three rows, while 6, 8 and 13 leave an incomplete one.
  // An empty list is valid and means no rows.
  const Case cases[] = {
      {"empty", doubles(0), true, 0},
      {"one row", doubles(7), true, 1},
      {"three rows", doubles(21), true, 3},
      {"a row short of one value", doubles(6), false, 0},
      {"a row and one value", doubles(8), false, 0},
      {"two rows less one", doubles(13), false, 0},
      {"a text among the numbers", mixed, false, 0},
      {"integers where numbers belong", ints, false, 0},
      {"no list at all", Element::allocate_float(1.0), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterStatus got;
    // One row is present beforehand, so that an accepted empty list must bring the size from 1 to
    // 0, and a refused list must leave it at 1.
    got.energy_coefficients = {{1, 1, 1, 1, 1, 1, 1}};
    Element* into = &got;
    std::string record = status_with_coefficients(c.list);
    EXPECT_EQ(Element::route_decode(*decoder(record), into) != 0, c.taken);
    if (c.taken) {
      EXPECT_EQ(got.energy_coefficients.size(), c.rows);
      EXPECT_EQ(got.schedd_total, 5);
    } else {
      EXPECT_EQ(got.energy_coefficients.size(), 1u) << "a refused list leaves the rows alone";
    }
  }
}

TEST_F(StatusRecordsTest, TruncatedClusterStatusIsRefused) {
  Ref<ClusterStatus> sent(new ClusterStatus, "test");
  fill(*sent);
  std::string record = encode_element(sent.get());
  // The cuts range from close to one end of the record to close to the other, so both a barely
  // begun and a nearly complete status are covered. A new target per cut keeps the attempts
  // independent.
  for (size_t n : {size_t(3), size_t(20), record.size() / 2, record.size() - 8}) {
    SCOPED_TRACE(n);
    ClusterStatus got;
    Element* into = &got;
    EXPECT_FALSE(Element::route_decode(*decoder(truncated(record, n)), into));
  }
}

TEST_F(StatusRecordsTest, ClusterCarriesItsStatusOnlyWhenRoutedWithIt) {
  CvCluster sent;
  sent.setMyName("cv_cluster");
  fill(*sent.status());
  // Routed with the status first and plainly afterwards; that order is what would expose a "with
  // status" setting that stayed on after the answer.
  std::string answer = encode_record([&](CvStream& st) { return sent.route_with_status(st); });
  // A plain full form (configuration buffers, forwards), also after an
  // answer was routed, carries no status.
  std::string plain = encode_element(&sent);
  // Searches the raw bytes for one absent and one unavailable machine name, which catches status
  // data on the wire even if a decoder would skip it.
  for (const char* word : {"ghost1", "node-a"}) EXPECT_EQ(plain.find(word), std::string::npos) << word;
  {
    CvCluster received;
    Element* into = &received;
    ASSERT_TRUE(Element::route_decode(*decoder(plain), into));
    EXPECT_STREQ(received.getMyName().c_str(), "cv_cluster");
    EXPECT_EQ(received.status()->schedd_total, 0);
    EXPECT_EQ(received.status()->unavailable_machines().size(), 0);
  }

  auto s = decoder(answer);
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*s, e));
  auto* got = dynamic_cast<CvCluster*>(e);
  ASSERT_NE(got, nullptr);
  got->get_ref("test");
  expect_same(*got->status(), *sent.status());
  got->rel_ref("test");

  CvCluster received;
  // Remembers the address of the status the cluster already owns. Pointers obtained from status()
  // stay valid only if decoding fills that object instead of replacing it.
  ClusterStatus* mine = received.status();
  Element* into = &received;
  ASSERT_TRUE(Element::route_decode(*decoder(answer), into));
  EXPECT_EQ(received.status(), mine) << "decoded in place";
  expect_same(*received.status(), *sent.status());

  // The changed-fields form leaves the status out.
  sent.changeBits()->resetAllChangeBits();
  sent.set_resource_manager("rm.example");
  std::string changed = encode_record([&](CvStream& st) { return sent.encodeChangedFields(st); });
  EXPECT_EQ(changed.find("ghost1"), std::string::npos);
}

// What a program is told of machines (a cluster's unavailable machines, the
// members of a group copied for a query answer) is read into records of its
// own: its registry's machines are neither changed nor added to, also when
// the record breaks off. A live group's members are the receiver's own
// records, decoded in place.
TEST_F(StatusRecordsTest, ReceivedMachinesAreRecordsOfTheirOwn) {
  // The receiver's own machine, with an architecture that no sender uses. The Ref holds it for the
  // whole test, which keeps the raw pointer "mine" valid.
  auto configured = Ref<Machine>::adopt(Machine::get_machine("n1"), "test");
  auto* mine = dynamic_cast<CvMachine*>(configured.get());
  ASSERT_NE(mine, nullptr);
  mine->set_architecture(string("CONFIGURED"));
  // The snapshot hands out its machines with references held under the given label, so they are
  // released again here; otherwise each call would leave the counts higher.
  auto registry_size = [] {
    std::vector<Machine*> all = Machine::snapshot("test");
    for (Machine* m : all) m->rel_ref("test");
    return all.size();
  };
  // Measured after "n1" was registered, so this baseline includes it.
  const size_t known = registry_size();
  auto told = [](const char* name) {
    auto* m = new CvMachine(name);
    m->set_architecture(string("FROM_SENDER"));
    return m;
  };

  Ref<ClusterStatus> status(new ClusterStatus, "test");
  // The status spells the name "N1" while the group uses "n1", so a match to the configured
  // machine that ignores case would also be noticed.
  for (const char* n : {"N1", "brandnew"}) status->add_unavailable(told(n));
  const std::string status_record = encode_element(status.get());
  // Same group and members each time, with just the answer form varying, so differences in how the
  // two records decode come from that form.
  auto group_record = [&](CvMachineGroup::AnswerForm form) {
    CvMachineGroup g;
    g.setMyName("rack");
    g.set_answer_form(form);
    for (const char* n : {"n1", "brandnew"}) g.add_member(told(n));
    return encode_element(&g);
  };
  const std::string answer_record = group_record(CvMachineGroup::ANSWER);
  const std::string live_record = group_record(CvMachineGroup::LIVE);

  // The machines a received record holds, each once.
  auto machines_of = [](Element* e) {
    std::vector<CvMachine*> out;
    if (auto* s = dynamic_cast<ClusterStatus*>(e)) {
      ContextList<CvMachine>::cursor_t c = nullptr;
      for (CvMachine* m = s->unavailable_machines().next(c); m; m = s->unavailable_machines().next(c))
        out.push_back(m);
    } else if (auto* g = dynamic_cast<CvMachineGroup*>(e)) {
      // Keeps a pointer to the vector, so even a copy of the visitor would add to the same result.
      struct Collect {
        std::vector<CvMachine*>* into;
        void operator()(CvMachine* m) { into->push_back(m); }
      } collect{&out};
      g->traverseMemberMachines(collect, CvMachineGroup::NONE);
    }
    return out;
  };

  // in_place says whether "n1" in the record is expected to be the receiver's configured machine
  // itself.
  struct Case {
    const char* what;
    const std::string* record;
    bool in_place;
  } cases[] = {
      {"a cluster status", &status_record, false},
      {"a group copied for an answer", &answer_record, false},
      {"a live group", &live_record, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Element* e = nullptr;
      ASSERT_TRUE(Element::route_decode(*decoder(*c.record), e));
      auto* got = dynamic_cast<Context*>(e);
      ASSERT_NE(got, nullptr);
      got->get_ref("test");
      // These are raw pointers into the received object and must not be used after its rel_ref at
      // the end of this block.
      std::vector<CvMachine*> machines = machines_of(got);
      ASSERT_EQ(machines.size(), 2u);
      for (CvMachine* m : machines) {
        SCOPED_TRACE(m->name());
        bool is_mine = m == mine;
        // For the live group this expects true for "n1" and false for "brandnew"; for the other
        // two records it expects false for both machines.
        EXPECT_EQ(is_mine, c.in_place && std::string(m->name()) == "n1");
        EXPECT_STREQ(m->get_architecture().c_str(), "FROM_SENDER");
        // Held by the received record alone, and freed with it.
        if (!is_mine) {
          EXPECT_EQ(m->display_ref(), 1);
        }
      }
      got->rel_ref("test");
    }
    // Only the live group may have overwritten the configured machine. The checks run after the
    // release, so "brandnew" must have left no trace in the registry even where members are
    // decoded in place.
    EXPECT_STREQ(mine->get_architecture().c_str(), c.in_place ? "FROM_SENDER" : "CONFIGURED");
    EXPECT_EQ(registry_size(), known);
    EXPECT_EQ(Machine::find_machine("brandnew", 1), nullptr);
    // Undoes the live group's overwrite, so the checks always start from the same value.
    mine->set_architecture(string("CONFIGURED"));

    // Decoding in place may already have changed "n1" before a cut is reached, so the checks below
    // that it is untouched do not apply to a live group.
    if (c.in_place) continue;
    // Records that break off among the machines.
    for (size_t n : {c.record->size() / 3, c.record->size() / 2, c.record->size() * 2 / 3}) {
      SCOPED_TRACE(n);
      Element* e = nullptr;
      EXPECT_FALSE(Element::route_decode(*decoder(truncated(*c.record, n)), e));
      EXPECT_STREQ(mine->get_architecture().c_str(), "CONFIGURED");
      EXPECT_EQ(registry_size(), known);
      EXPECT_EQ(Machine::find_machine("brandnew", 1), nullptr);
    }
  }
}

TEST_F(StatusRecordsTest, MachineGroupStatusRoundTripsAloneAndWithItsGroup) {
  CvMachineGroup sent;
  sent.setMyName("rack");
  // A reference to the group's own summary: the values set here are what gets encoded both alone
  // and along with the group, and the final clear() acts on the same object.
  MachineGroupStatus& s = *sent.status();
  s.range = "n1 n2";
  s.num_machs = 2;
  s.configured_classes = strings_of({"small", "large"});
  Vector<int> pools(0, 5);
  pools.insert(1);
  pools.insert(4);
  s.pool_list = pools;
  s.feature_list = strings_of({"gpu"});
  s.max_starters = 8;
  s.prestarted_starters = 2;
  s.machine_speed = 2.5;
  s.explicitly_defined_machines = strings_of({"n1"});
  s.schedd_avail = 1;
  s.schedd_total = 2;
  s.schedd_total_job_steps = 30;
  s.schedd_step_held = 4;
  s.schedd_step_completed = 11;
  s.schedd_drained = 1;
  s.schedd_running = 1;
  s.startd_avail = 1;
  s.startd_total = 2;
  s.startd_total_running_tasks = 6;
  s.startd_down = 1;
  s.startd_busy = 1;

  // Shared by the decoded summary, its copy and the one nested in a group, so all three are held
  // to the same values.
  auto check = [&](MachineGroupStatus& g) {
    EXPECT_STREQ(g.range.c_str(), "n1 n2");
    EXPECT_EQ(g.num_machs, 2);
    EXPECT_EQ(std_strings(g.configured_classes), (std::vector<std::string>{"small", "large"}));
    EXPECT_EQ(std_ints(g.pool_list), (std::vector<int>{1, 4}));
    EXPECT_EQ(std_strings(g.feature_list), std::vector<std::string>{"gpu"});
    EXPECT_EQ(g.max_starters, 8);
    EXPECT_EQ(g.prestarted_starters, 2);
    EXPECT_DOUBLE_EQ(g.machine_speed, 2.5);
    EXPECT_EQ(std_strings(g.explicitly_defined_machines), std::vector<std::string>{"n1"});
    EXPECT_EQ(g.schedd_avail, 1);
    EXPECT_EQ(g.schedd_total, 2);
    EXPECT_EQ(g.schedd_total_job_steps, 30);
    EXPECT_EQ(g.schedd_step_held, 4);
    EXPECT_EQ(g.schedd_step_completed, 11);
    EXPECT_EQ(g.schedd_drained, 1);
    EXPECT_EQ(g.schedd_running, 1);
    EXPECT_EQ(g.startd_avail, 1);
    EXPECT_EQ(g.startd_total, 2);
    EXPECT_EQ(g.startd_total_running_tasks, 6);
    EXPECT_EQ(g.startd_down, 1);
    EXPECT_EQ(g.startd_busy, 1);
    // These five counts were never set by the sender, so a non-zero sum means that another field's
    // value landed in one of them.
    EXPECT_EQ(g.startd_idle + g.startd_running + g.startd_suspend + g.schedd_down + g.schedd_draining, 0);
  };

  {
    SCOPED_TRACE("alone");
    std::string record = encode_element(sent.status());
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*decoder(record), e));
    auto* got = dynamic_cast<MachineGroupStatus*>(e);
    ASSERT_NE(got, nullptr);
    got->get_ref("test");
    check(*got);
    // The copy starts out empty, so whatever check() finds in it was brought over by copy_from.
    MachineGroupStatus copy;
    copy.copy_from(*got);
    check(copy);
    got->rel_ref("test");
  }
  // Only the copy for the machine-group query's answer carries the
  // summary; a live group and a machine query's copy do not.
  for (CvMachineGroup::AnswerForm form :
       {CvMachineGroup::LIVE, CvMachineGroup::ANSWER, CvMachineGroup::ANSWER_WITH_SUMMARY}) {
    SCOPED_TRACE(form);
    sent.set_answer_form(form);
    std::string record = encode_element(&sent);
    // A new receiver for each form, so that a summary decoded in one round cannot be mistaken for
    // one in the next.
    CvMachineGroup received;
    MachineGroupStatus* mine = received.status();
    Element* into = &received;
    ASSERT_TRUE(Element::route_decode(*decoder(record), into));
    EXPECT_EQ(received.status(), mine) << "decoded in place";
    EXPECT_STREQ(received.getMyName().c_str(), "rack");
    if (form == CvMachineGroup::ANSWER_WITH_SUMMARY) {
      check(*received.status());
    } else {
      // The range text appears nowhere else in the group, so its absence from the bytes shows that
      // the summary was not sent, rather than sent and ignored.
      EXPECT_EQ(record.find("n1 n2"), std::string::npos);
      EXPECT_EQ(received.status()->num_machs, 0);
      EXPECT_TRUE(received.status()->range.empty());
    }
  }
  sent.set_answer_form(CvMachineGroup::LIVE);
  s.clear();
  EXPECT_EQ(s.num_machs + s.startd_busy + s.pool_list.size(), 0);
  EXPECT_TRUE(s.range.empty());
}

TEST_F(StatusRecordsTest, MachineGroupStatusRefusesValuesOfTheWrongKind) {
  struct Case {
    const char* what;
    CV_Specification id;
    Element* value;
  };
  const Case cases[] = {
      {"a text for a count", CV_VarMachineGroupStatusStartdBusy, Element::allocate_string(string("3"))},
      {"a text for the speed", CV_VarMachineGroupStatusMachineSpeed, Element::allocate_string(string("fast"))},
      {"a number for the range", CV_VarMachineGroupStatusRange, Element::allocate_int(1)},
      {"a count for the pools", CV_VarMachineGroupStatusPoolList, Element::allocate_int(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is complete and holds a single field between type code and end marker, so a
    // refusal points to that field's value and not to a truncated record.
    std::string record = encode_record([&](CvStream& s) {
      int code = CV_MachineGroupStatusType;
      int end = CV_SpecificationEnd;
      return s.route(code) && put_field(s, c.id, c.value) && s.route(end);
    });
    MachineGroupStatus got;
    Element* into = &got;
    EXPECT_FALSE(Element::route_decode(*decoder(record), into));
  }
}
