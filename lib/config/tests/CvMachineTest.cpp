/*
 * Checks a machine configuration record from three sides: which fields its setters mark as
 * changed, what its encoders write, and what decoding does to a new or an existing record. The
 * usual path is to fill a machine, reset its change bits so that later calls alone count, encode
 * it to a byte string and hand that to Element::route_decode. A null Element pointer there yields
 * a new object that the test must release, while a pointer to an existing machine is updated in
 * place. The factory, the machine registry, the groups and the configuration are shared by the
 * whole process, so the fixture restores them after each test.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/FieldRoute.h"
#include "thread/FileDesc.h"
#include "util/testing/CaptureLog.h"

using namespace config_test;

namespace {

// Counts the machines alive, so that decoders can be shown to free what they
// made.
class CountedMachine : public CvMachine {
 public:
  // Static because a machine that a failed decode made is out of the test's reach; the running
  // total is the one sign that it was destroyed.
  static int live;
  explicit CountedMachine(const char* n) : CvMachine(n) { ++live; }
  ~CountedMachine() override { --live; }
  // Has the signature Machine::setFactory takes, so that once it is installed the decoder builds
  // counted machines in place of plain ones.
  static Machine* make(const char* n) { return new CountedMachine(n); }
};
int CountedMachine::live = 0;

// Sends only its changed fields, as a daemon's machine status record does.
class ChangedOnlyMachine : public CvMachine {
 public:
  explicit ChangedOnlyMachine(const char* n) : CvMachine(n) {}
  // Replaces the full encoding, so encode_element on this class gives a partial record. The tests
  // decode such records with a plain CvMachine; the reading side needs no matching subclass.
  int encode(CvStream& s) override { return encodeChangedFields(s); }
};

class CvMachineTest : public ::testing::Test {
 protected:
  // Runs even when a test stops early on an ASSERT, so shared state is put back there too. The
  // factory needs it because one test installs CountedMachine::make, and the registry because a
  // machine left in it would be found again by name and decoded into by a later test.
  void TearDown() override {
    Machine::setFactory(&CvMachine::allocMachine);
    CvMachineGroup::initialize();
    CvConfig::initialize();
    Machine::clearRegistry();
  }
};

// Returns the full set of marked field ids. Comparing it with a one-element vector therefore fails
// on an extra mark as well as on a missing one.
std::vector<CV_Specification> changed(const CvMachine& m) {
  return m.changeBits()->changedSpecifications();
}

// A machine with every plain field, the protocol version and two adapters
// set.
void fill_machine(CvMachine& m, int seed) {
  // The version and the adapters are not covered by this call and are set separately below.
  fill_all(m, seed);
  // Seed 3 gives version 203, well away from the -1 that a machine without a version reports.
  m.setVersion(200 + seed);
  for (int i = 0; i < 2; ++i) {
    // The adapter is passed to the machine's list and not released here.
    auto* a = new CvAdapter;
    a->setMyName(string::format("en%d", i));
    a->set_interface_name(string::format("eth%d", i));
    a->set_interface_address(AfInet, string::format("10.0.0.%d", i + seed));
    a->set_node_number(i + 7);
    ContextList<CvAdapter>::cursor_t c = nullptr;
    m.adapterList().insert_last(a, c);
  }
}

// Compares two machines by value. The name, version and adapter list are checked one by one next
// to differing_fields, which works on the fields of a single record.
void expect_same_machine(CvMachine& a, CvMachine& b) {
  EXPECT_STREQ(a.name(), b.name());
  EXPECT_TRUE(differing_fields(a, b).empty());
  EXPECT_EQ(a.getVersion(), b.getVersion());
  // A failed ASSERT returns from this helper but not from the calling test. It keeps the loop
  // below from pairing up lists of different length, where the surplus adapters would go
  // unnoticed.
  ASSERT_EQ(a.adapterList().size(), b.adapterList().size());
  CvMachine::AdapterCursor ca = nullptr, cb = nullptr;
  // Pairs the adapters by position with one cursor per list, so it also requires that decoding
  // keeps their order.
  for (CvAdapter *x = a.getFirstAdapter(ca), *y = b.getFirstAdapter(cb); x && y;
       x = a.getNextAdapter(ca), y = b.getNextAdapter(cb)) {
    EXPECT_TRUE(x->adapterName() == y->adapterName());
    EXPECT_TRUE(differing_fields(*x, *y).empty());
  }
}

}  // namespace

TEST_F(CvMachineTest, TypeAnswersAndRegistryMakesMachineRecords) {
  CvMachine m("Node1.Example");
  EXPECT_EQ(m.type(), CV_ContextType);
  EXPECT_EQ(m.sub_type(), CV_MachineType);
  EXPECT_STREQ(m.type_name(), "CvMachine");
  // The name was given as "Node1.Example": a machine stores its host name in lower case.
  EXPECT_STREQ(m.name(), "node1.example");
  EXPECT_STREQ(m.getMyName().c_str(), "node1.example");

  Machine* got = Machine::get_machine("peer.example");
  // The cast gives null both for a null result and for a machine of another class, so this one
  // check covers the two.
  ASSERT_NE(dynamic_cast<CvMachine*>(got), nullptr);
  // get_machine hands out a reference that the caller has to give back.
  got->rel_ref(nullptr);
}

// Runs the same three steps for each setter in the table: set 1, set 1 again, set 2. A new row
// must turn 1 and 2 into different values. For the load average these are 0.5, 0.5 and 1.0; the
// refresh rows use k == 2 to get false, false and true.
TEST_F(CvMachineTest, SettersRecordOnlyRealChanges) {
  using Set = std::function<void(CvMachine&, int)>;
  struct Case {
    const char* what;
    Set set;
    CV_Specification id;
  } cases[] = {
      {"architecture", [](CvMachine& m, int k) { m.set_architecture(string::format("arch%d", k)); },
       CV_VarArchitecture},
      {"opsys", [](CvMachine& m, int k) { m.set_opsys(string::format("os%d", k)); }, CV_VarOpSys},
      {"startd state", [](CvMachine& m, int k) { m.set_startd_state(k == 1 ? "Idle" : "Busy"); },
       CV_VarStartdState},
      {"load average", [](CvMachine& m, int k) { m.set_load_average(k * 0.5); }, CV_VarLoadAverage},
      {"level delay", [](CvMachine& m, int k) { m.set_hierarchical_level_delay(k * 1.5); },
       CV_VarMachineLevelDelay},
      {"custom metric", [](CvMachine& m, int k) { m.set_custom_metric(k); }, CV_VarCustomMetric},
      {"disk", [](CvMachine& m, int k) { m.set_disk(k * 1000L); }, CV_VarDisk},
      {"tmp", [](CvMachine& m, int k) { m.set_tmp(k * 10L); }, CV_VarMachineTmp},
      {"keyboard idle", [](CvMachine& m, int k) { m.set_keyboard_idle(k); }, CV_VarKeyboardIdle},
      {"startd running", [](CvMachine& m, int k) { m.set_startd_running(k); }, CV_VarStartdRunning},
      {"entered state", [](CvMachine& m, int k) { m.set_startd_enteredstate(k); },
       CV_VarStartdEnteredCurrentState},
      {"microsec time", [](CvMachine& m, int k) { m.set_startd_microsec_time(k); }, CV_VarStartdMicroSecTime},
      {"config time", [](CvMachine& m, int k) { m.set_startd_configtime(k); }, CV_VarStartdConfigTime},
      {"pages scanned", [](CvMachine& m, int k) { m.set_pages_scanned(k); }, CV_VarPagesScanned},
      {"pages out", [](CvMachine& m, int k) { m.set_pages_paged_out(k); }, CV_VarPagesPagedOut},
      {"pages in", [](CvMachine& m, int k) { m.set_pages_paged_in(k); }, CV_VarPagesPagedIn},
      {"pages freed", [](CvMachine& m, int k) { m.set_pages_freed(k); }, CV_VarPagesFreed},
      {"free real memory", [](CvMachine& m, int k) { m.set_free_real_memory(k); }, CV_VarFreeRealMemory},
      {"large page free", [](CvMachine& m, int k) { m.set_large_page_free(k); }, CV_VarLargePageFree},
      {"master node exclusive", [](CvMachine& m, int k) { m.set_master_node_exclusive(k); },
       CV_VarMasterNodeExclusive},
      {"max starters", [](CvMachine& m, int k) { m.set_max_starters(k); }, CV_VarMachineMaxStarters},
      {"prestarted starters", [](CvMachine& m, int k) { m.set_prestarted_starters(k); },
       CV_VarPreStartedStartersPerMachine},
      {"super node", [](CvMachine& m, int k) { m.set_super_node(k); }, CV_VarSuperNode},
      {"super segment", [](CvMachine& m, int k) { m.set_super_segment(k); }, CV_VarSuperSegment},
      {"shuffle segment", [](CvMachine& m, int k) { m.set_shuffle_exchange_segment(k); },
       CV_VarShuffleExchangeSegment},
      {"sector", [](CvMachine& m, int k) { m.set_sector(k); }, CV_VarSector},
      {"cpus", [](CvMachine& m, int k) { m.set_cpus(k); }, CV_VarCpus},
      {"speed", [](CvMachine& m, int k) { m.set_machine_speed(k * 2.0); }, CV_VarMachineSpeed},
      {"real memory", [](CvMachine& m, int k) { m.set_real_memory(k); }, CV_VarRealMemory},
      {"total memory", [](CvMachine& m, int k) { m.set_total_real_memory(k); }, CV_VarTotalRealMemory},
      {"swap", [](CvMachine& m, int k) { m.set_swap_space(k); }, CV_VarSwapSpace},
      {"subnet", [](CvMachine& m, int k) { m.set_subnet(string::format("net%d", k)); }, CV_VarSubnet},
      {"large page size", [](CvMachine& m, int k) { m.set_large_page_size(k); }, CV_VarLargePageSize},
      {"pool list",
       [](CvMachine& m, int k) {
         // Builds a new one-element list on each call, {1} or {2}, so the setter has to compare
         // contents to see that the second {1} is no change.
         Vector<int> v(0, 5);
         v.insert(k);
         m.set_pool_list(v);
       },
       CV_VarPoolList},
      {"schedd runs here", [](CvMachine& m, int k) { m.set_schedd_runs_here(k); }, CV_VarScheddRunsHere},
      {"refresh adapter list", [](CvMachine& m, int k) { m.refreshAdapterList(k == 2); },
       CV_VarRefreshAdapterList},
      {"refresh machine", [](CvMachine& m, int k) { m.refreshMachine(k == 2); }, CV_VarMachineRefreshMachine},
      {"region", [](CvMachine& m, int k) { m.setMyRegion(string::format("r%d", k)); }, CV_VarMachineRegion},
  };
  for (const auto& c : cases) {
    CvMachine m("setter.host");
    c.set(m, 1);
    // Whether the first call marked the field depends on the initial value, which a row such as
    // the refresh flags may happen to repeat. Clearing the bits here makes the outcome independent
    // of that.
    m.changeBits()->resetAllChangeBits();
    c.set(m, 1);
    EXPECT_TRUE(changed(m).empty()) << c.what << ": an equal value records nothing";
    c.set(m, 2);
    // The setter must mark its own field and no other.
    EXPECT_EQ(changed(m), std::vector<CV_Specification>{c.id}) << c.what;
  }
}

TEST_F(CvMachineTest, SetDiskSetsBitThirteen) {
  CvMachine m("disk.host");
  m.set_disk(512);
  // Bits count from 0 while field ids start one above the origin, hence the + 1 on the next line:
  // bit 13 belongs to the id CV_CvMachineORIGIN + 14.
  EXPECT_EQ(m.changeBits()->bit(CV_VarDisk), 13);
  EXPECT_TRUE(m.changeBits()->isChangeBitSet(CV_CvMachineORIGIN + 13 + 1));
  EXPECT_EQ(m.get_disk(), 512);
}

// NaN compares unequal to everything, itself included. A setter that looks for a difference
// therefore sees one when NaN is stored over NaN, and again when 1.0 replaces it.
TEST_F(CvMachineTest, NotANumberAlwaysCountsAsAChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CvMachine m("nan.host");
  m.set_load_average(nan);
  m.changeBits()->resetAllChangeBits();
  m.set_load_average(nan);
  EXPECT_EQ(changed(m), std::vector<CV_Specification>{CV_VarLoadAverage});
  m.changeBits()->resetAllChangeBits();
  m.set_load_average(1.0);
  EXPECT_EQ(changed(m), std::vector<CV_Specification>{CV_VarLoadAverage});
}

TEST_F(CvMachineTest, LevelDelayNotAboveZeroIsTakenAsZero) {
  CvMachine m("delay.host");
  // None of these three calls may leave a mark, so there is no reset in between. NaN belongs here
  // because it is not above zero either; unlike the load average, the delay turns it into 0, which
  // equals the stored value.
  m.set_hierarchical_level_delay(-3.0);
  m.set_hierarchical_level_delay(std::numeric_limits<double>::quiet_NaN());
  m.set_hierarchical_level_delay(0.0);
  EXPECT_TRUE(changed(m).empty());
  EXPECT_EQ(m.get_hierarchical_level_delay(), 0.0);
  m.set_hierarchical_level_delay(2.5);
  EXPECT_EQ(m.get_hierarchical_level_delay(), 2.5);
  EXPECT_EQ(changed(m), std::vector<CV_Specification>{CV_VarMachineLevelDelay});
}

TEST_F(CvMachineTest, FeatureListIsMarkedEvenWhenUnchangedAndRegistersFeatures) {
  CvMachine m("feature.host");
  Vector<string> names(0, 5);
  names.insert("fast");
  names.insert("gpu_feature_x");
  Element* e = make_strings(names);
  m.set_feature_list(e);
  m.changeBits()->resetAllChangeBits();
  // Passes the very same element again. The scalar setters would record nothing here, but the
  // feature list is marked on every set.
  m.set_feature_list(e);
  EXPECT_EQ(changed(m), std::vector<CV_Specification>{CV_VarFeatureList});
  EXPECT_EQ(m.get_feature_list().size(), 2);
  // Setting the list also enters its names in the configuration's shared list of features, outside
  // the machine.
  EXPECT_TRUE(CvConfig::stringlist(CV_FeatureType).find("gpu_feature_x"));
  release_element(e);

  m.changeBits()->resetAllChangeBits();
  // A null element stands for an empty list. It clears the two stored names and marks the field
  // like any other set.
  m.set_feature_list(nullptr);
  EXPECT_EQ(m.get_feature_list().size(), 0);
  EXPECT_EQ(changed(m), std::vector<CV_Specification>{CV_VarFeatureList});
}

TEST_F(CvMachineTest, StepListChangesRecordNoBit) {
  CvMachine m("steps.host");
  Vector<string> ids(0, 5);
  ids.insert("a.1.0");
  Element* e = make_strings(ids);
  // This entry must disappear when set_step_list replaces the list on the next line. The steps
  // then run {a.1.0}, {a.1.0, a.1.0}, {a.1.0, a.1.0, b.2.0}: duplicates are kept, and a surviving
  // z.9.0 would make the size 4.
  m.append_step("z.9.0");
  m.set_step_list(e);
  m.append_step_list(e);
  m.append_step("b.2.0");
  // The list is read after the element is released, so the machine must not depend on the element
  // for its strings.
  release_element(e);
  ASSERT_EQ(m.get_step_list().size(), 3);
  // The getter returns a const list; the cast serves to index it and nothing is written through
  // it.
  EXPECT_STREQ(const_cast<Vector<string>&>(m.get_step_list())[2].c_str(), "b.2.0");
  m.set_step_list(nullptr);
  EXPECT_EQ(m.get_step_list().size(), 0);
  EXPECT_TRUE(changed(m).empty());
}

TEST_F(CvMachineTest, SetVersionMarksTheProtocolField) {
  CvMachine m("version.host");
  m.setVersion(225);
  // The version is not reported under an id named after it but under CV_VarProtocol.
  EXPECT_EQ(changed(m), std::vector<CV_Specification>{CV_VarProtocol});
}

TEST_F(CvMachineTest, HeartbeatValueTracesNeedTheDetailCategory) {
  // The setter's trace needs D_FULLDEBUG, and the getter's needs D_FULLDEBUG together with
  // 0x2000000. The last row shows that 0x2000000 alone prints nothing.
  struct Case {
    DebugFlags cats;
    const char* text;
  } cases[] = {
      {0, ""},
      {D_FULLDEBUG,
       "virtual void CvMachine::setMachineHeartbeatStatusValue(int): hb.host heartbeat state is set to  1\n"},
      {D_FULLDEBUG | 0x2000000,
       "virtual void CvMachine::setMachineHeartbeatStatusValue(int): hb.host heartbeat state is set to  1\n"
       "HB: virtual int CvMachine::machineHeartbeatStatusValue(): hb.host heartbeat state is 1\n"},
      {0x2000000, ""},
  };
  for (const auto& c : cases) {
    CaptureLog log(c.cats);
    CvMachine m("hb.host");
    EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_UNKNOWN);
    // Drops what was logged by the constructor and by the read above, so that the text compared
    // below comes from one set and one get.
    log.clear();
    m.setMachineHeartbeatStatusValue(HB_UP);
    EXPECT_EQ(m.machineHeartbeatStatusValue(), HB_UP);
    EXPECT_EQ(log.text(), c.text) << c.cats;
  }
}

TEST_F(CvMachineTest, FullRecordRoundTripsThroughMemoryWithEveryFieldSet) {
  CvMachine sent("full.host");
  fill_machine(sent, 3);
  CvMachine fresh("full.host");
  // Guards the test itself: a field that fill_machine left at its default could be lost on the
  // wire without any later check noticing.
  ASSERT_EQ(differing_fields(sent, fresh).size(), static_cast<size_t>(CvMachine::fieldTable().size()))
      << "every field differs from its default";
  std::string record = encode_element(&sent);

  auto s = decoder(record);
  // With a null pointer the decoder picks the class from the type code in the record and makes the
  // object.
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*s, e));
  auto* got = dynamic_cast<CvMachine*>(e);
  ASSERT_NE(got, nullptr);
  expect_same_machine(sent, *got);
  EXPECT_EQ(Machine::find_machine("full.host", 1), nullptr) << "a decoded record stays out of the registry";
  release_element(e);
}

TEST_F(CvMachineTest, FullRecordRoundTripsThroughASocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  // The same route call both writes and reads, so each stream needs its direction set before first
  // use.
  out.encode();
  in.decode();
  CvMachine sent("pair.host");
  fill_machine(sent, 11);
  Element* e = &sent;
  // One thread writes and then reads, so the whole record has to fit in the socket's buffers
  // before reading starts. The record is ended only if routing it succeeded.
  ASSERT_TRUE(out.route(e) && out.endofrecord(1));
  CvMachine got("pair.host");
  // Starts from an existing machine, so the decoder fills got rather than making a new object.
  Element* into = &got;
  ASSERT_TRUE(Element::route_decode(in, into));
  expect_same_machine(sent, got);
}

TEST_F(CvMachineTest, ChangedFieldsOnlyCarryExactlyTheChangedFieldsAndMergeIntoTheReceiver) {
  ChangedOnlyMachine sender("startd.host");
  sender.set_architecture("x86_64");
  // Leaves the architecture set but unmarked, which is what separates a stored field from a
  // changed one in this test.
  sender.changeBits()->resetAllChangeBits();
  sender.set_keyboard_idle(42);
  sender.set_load_average(1.75);
  sender.set_architecture("x86_64");  // unchanged: not sent
  sender.setVersion(CV_PROTOCOL_VERSION);

  std::string record = encode_element(&sender);
  EXPECT_EQ(field_ids_of(record),
            (std::vector<CV_Specification>{CV_VarKeyboardIdle, CV_VarLoadAverage, CV_VarProtocol}));

  CvMachine receiver("startd.host");
  // Differs from the sender's x86_64 on purpose: if the unchanged architecture were sent after
  // all, it would overwrite this value. The keyboard idle time of 7, in contrast, has to give way
  // to 42.
  receiver.set_architecture("ppc64");
  receiver.set_keyboard_idle(7);
  receiver.set_startd_state("Busy");
  receiver.changeBits()->resetAllChangeBits();
  auto s = decoder(record);
  Element* into = &receiver;
  ASSERT_TRUE(Element::route_decode(*s, into));
  EXPECT_EQ(receiver.get_keyboard_idle(), 42);
  EXPECT_EQ(receiver.get_load_average(), 1.75);
  EXPECT_EQ(receiver.getLastKnownVersion(), CV_PROTOCOL_VERSION);
  EXPECT_STREQ(receiver.get_architecture().c_str(), "ppc64") << "fields not carried stay";
  EXPECT_STREQ(receiver.get_startd_state().c_str(), "Busy");
  // Decoding marks the fields it changed on the receiver, just as the setters would, so a receiver
  // can tell what a record brought.
  EXPECT_EQ(changed(receiver),
            (std::vector<CV_Specification>{CV_VarKeyboardIdle, CV_VarLoadAverage, CV_VarProtocol}));

  // The same record again changes nothing on the receiver.
  receiver.changeBits()->resetAllChangeBits();
  // A decoder is used up by reading, so the same bytes get a new one. The values 42 and 1.75 and
  // the version are already stored and do not count as changes.
  auto again = decoder(record);
  ASSERT_TRUE(Element::route_decode(*again, into));
  EXPECT_TRUE(changed(receiver).empty());
}

TEST_F(CvMachineTest, ChangedFieldsCarryTheAdapterListAndSkipFieldsTheRecordLacks) {
  ChangedOnlyMachine sender("adapters.host");
  auto* a = new CvAdapter;
  a->setMyName("en0");
  a->set_interface_address(AfInet, "192.168.1.5");
  ContextList<CvAdapter>::cursor_t c = nullptr;
  sender.adapterList().insert_last(a, c);
  sender.changeBits()->resetAllChangeBits();
  // The adapter went in before the reset, so the list field is marked by hand to have it sent.
  sender.setChangeBit(CV_VarAdapterList);
  sender.setChangeBit(25190);  // a field this record does not carry
  sender.set_cpus(8);

  CvMachine receiver("adapters.host");
  auto s = decoder(encode_element(&sender));
  Element* into = &receiver;
  ASSERT_TRUE(Element::route_decode(*s, into));
  // An id that the record does not carry must be skipped without ending the encoding; the
  // processor count and the adapters still have to arrive.
  EXPECT_EQ(receiver.get_cpus(), 8);
  ASSERT_EQ(receiver.adapterList().size(), 1);
  CvMachine::AdapterCursor ac = nullptr;
  EXPECT_STREQ(receiver.getFirstAdapter(ac)->interfaceAddressIpv4().c_str(), "192.168.1.5");
}

// The run policy travels whole under CV_VarMachineRunpolicy and replaces
// the receiver's; a machine's new policy keeps the one it replaces attached
// until it is detached.
TEST_F(CvMachineTest, RunPolicyTravelsWholeAndReplacesTheReceiversPolicy) {
  ChangedOnlyMachine sender("policy.host");
  // The test keeps its own reference to both policies, so first can still be compared by address
  // after the sender has replaced it.
  auto first = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
  sender.setCurrentRunpolicy(first.get());
  EXPECT_EQ(first->getPreviousRunpolicy(), nullptr);
  auto policy = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
  policy->set_max_tasks_per_machine(4);
  policy->set_starter_inuse(3);
  policy->set_expression(CV_VarRunpolicyStartExpr, "LoadAvg < 2");
  for (const char* n : {"batch", "short"}) {
    auto rc = Ref<CvRunclass>(new CvRunclass(n, 4), "test");
    // strcmp returns 0 on equality, so only "short" gets the drain flag.
    if (!strcmp(n, "short")) rc->setFlag(CvRunclass::RunclassDrain);
    policy->append_runclass_list(rc.get());
  }
  sender.setCurrentRunpolicy(policy.get());
  EXPECT_EQ(policy->getPreviousRunpolicy(), first.get()) << "the replaced policy stays attached";
  policy->detachPrevious();
  // Clears the mark left by the setup, so that the policy is the one field in the record.
  sender.changeBits()->resetAllChangeBits();
  sender.setChangeBit(CV_VarMachineRunpolicy);
  std::string record = encode_element(&sender);
  EXPECT_EQ(field_ids_of(record), (std::vector<CV_Specification>{CV_VarMachineRunpolicy}));

  CvMachine receiver("policy.host");
  // Round 0 gives the receiver its first policy; round 1 decodes over it. Appending would show up
  // as 4 run classes instead of 2, and keeping the replaced policy as a previous one that is not
  // null.
  for (int round = 0; round < 2; ++round) {
    auto s = decoder(record);
    Element* into = &receiver;
    ASSERT_TRUE(Element::route_decode(*s, into)) << "round " << round;
    CvRunpolicy* got = receiver.getCurrentRunpolicy();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->get_max_tasks_per_machine(), 4);
    EXPECT_EQ(got->get_starter_inuse(), 3);
    EXPECT_STREQ(got->expression(CV_VarRunpolicyStartExpr).c_str(), "LoadAvg < 2");
    ASSERT_EQ(got->runclassCount(), 2) << "replaced, not appended to, in round " << round;
    ASSERT_NE(got->get_runclass("short"), nullptr);
    EXPECT_TRUE(got->get_runclass("short")->hasFlag(CvRunclass::RunclassDrain));
    EXPECT_EQ(got->getPreviousRunpolicy(), nullptr) << "a received policy keeps no previous one";
  }
}

TEST_F(CvMachineTest, TruncatedOrCorruptRecordsChangeNothingAndLeakNothing) {
  // Makes the decoder build counted machines. The machines declared in this test are plain
  // CvMachine objects and do not enter the count.
  Machine::setFactory(&CountedMachine::make);
  CvMachine sent("hostile.host");
  fill_machine(sent, 5);
  std::string record = encode_element(&sent);
  // Cuts stay short of the record's last four bytes.
  const size_t body = record.size() - 4;

  // These records are written by hand in the wire order: type code, field id, value, and 0 as the
  // closing id. This one gives the processor count as the string "eight", which must fail rather
  // than be converted or skipped.
  auto bad_cpus = encode_record([](CvStream& s) {
    int code = CV_MachineType, id = CV_VarCpus, end = 0;
    Element* text = Element::allocate_string("eight");
    int ok = s.route(code) && s.route(id) && s.route(text) && s.route(end);
    release_element(text);
    return ok;
  });
  auto bad_type = encode_record([](CvStream& s) {
    // Puts 12345 where the value should begin and sends nothing for the value itself.
    int code = CV_MachineType, id = CV_VarDisk, type = 12345, end = 0;
    return s.route(code) && s.route(id) && s.route(type) && s.route(end);
  });
  auto bad_name = encode_record([](CvStream& s) {
    // The machine name arrives as an integer.
    int code = CV_MachineType, id = CV_VarMachineName, end = 0;
    Element* n = Element::allocate_int(3);
    int ok = s.route(code) && s.route(id) && s.route(n) && s.route(end);
    release_element(n);
    return ok;
  });
  std::vector<std::string> inputs = {bad_cpus, bad_type, bad_name};
  // Steps of 3 give cuts at 0, 3, 6, 9 and so on, which fall at every offset within a four-byte
  // unit, not just on its boundaries.
  for (size_t n = 0; n < body; n += 3) inputs.push_back(truncated(record, n));

  {
    // Whole, the record decodes into the installed machine class.
    auto s = decoder(record);
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*s, e));
    // Proves that the record is good and the counting factory is in use; otherwise the failures
    // and unchanged counts below would mean nothing.
    EXPECT_NE(dynamic_cast<CountedMachine*>(e), nullptr);
    release_element(e);
    EXPECT_EQ(CountedMachine::live, 0);
  }
  for (const std::string& in : inputs) {
    // Into nothing: no machine survives the failure.
    int before = CountedMachine::live;
    auto s = decoder(in);
    Element* e = nullptr;
    EXPECT_FALSE(Element::route_decode(*s, e));
    // On failure the caller's pointer stays null, so there is no half-filled object to release.
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(CountedMachine::live, before);

    // Into a known machine: its plain fields, version and bits stay as they
    // were (the adapter list keeps what it merged before the failure).
    CvMachine known("hostile.host");
    // Receives the same value as known but is not decoded into, so it shows the state to be kept.
    // The 2 lets a partly applied processor count stand out.
    CvMachine snapshot("hostile.host");
    known.set_cpus(2);
    snapshot.set_cpus(2);
    known.changeBits()->resetAllChangeBits();
    // The decoder used above has already consumed its input.
    auto d = decoder(in);
    Element* into = &known;
    EXPECT_FALSE(Element::route_decode(*d, into));
    EXPECT_TRUE(differing_fields(known, snapshot).empty());
    // The value before any version is set. The full record carries 205, so a cut after that field
    // shows whether the version was applied too early.
    EXPECT_EQ(known.getVersion(), -1);
    EXPECT_TRUE(changed(known).empty());
  }
}

TEST_F(CvMachineTest, UnknownFieldsAreIgnored) {
  auto record = encode_record([](CvStream& s) {
    // The unknown id comes before the processor count on purpose. The reader has to consume its
    // string value as well, or the bytes of that string would be taken for the next field id.
    int code = CV_MachineType, unknown = 25188, cpus = CV_VarCpus, end = 0;
    Element* junk = Element::allocate_string("from a newer peer");
    Element* n = Element::allocate_int(16);
    int ok =
        s.route(code) && s.route(unknown) && s.route(junk) && s.route(cpus) && s.route(n) && s.route(end);
    release_element(junk);
    release_element(n);
    return ok;
  });
  CvMachine m("newer.host");
  auto s = decoder(record);
  Element* into = &m;
  ASSERT_TRUE(Element::route_decode(*s, into));
  EXPECT_EQ(m.get_cpus(), 16);
}

TEST_F(CvMachineTest, MachineListsLocateKnownMachines) {
  Machine* known = Machine::get_machine("known.host");
  auto* known_record = dynamic_cast<CvMachine*>(known);
  ASSERT_NE(known_record, nullptr);

  ContextList<CvMachine> sent;
  sent.notOwner();
  // This machine shares its name with the registered one but is a separate object, so the pointer
  // comparison below can hold only if the decoder looked the name up.
  CvMachine a("known.host"), b("stranger.host");
  a.set_cpus(32);
  b.set_cpus(4);
  ContextList<CvMachine>::cursor_t c = nullptr;
  sent.insert_last(&a, c);
  sent.insert_last(&b, c);
  a.get_ref(nullptr);  // the stack objects outlive the list's references
  b.get_ref(nullptr);
  std::string record = encode_element(&sent);
  // a and b were declared after the list and are destroyed before it, so the list has to let go of
  // them while they still exist.
  sent.clearList();

  ContextList<CvMachine> got;
  got.notOwner();
  auto s = decoder(record);
  Element* into = &got;
  ASSERT_TRUE(Element::route_decode(*s, into));
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(got.first(), known_record) << "the known machine is decoded in place";
  EXPECT_EQ(known_record->get_cpus(), 32);
  EXPECT_STREQ(got.last()->name(), "stranger.host");
  EXPECT_EQ(got.last()->get_cpus(), 4);
  // Empties the list before the test gives back its own reference to the known machine.
  got.clearList();
  known->rel_ref(nullptr);
}

TEST_F(CvMachineTest, ReInitTakesTheDefaultMachinesValues) {
  CvMachine m("plain.host");
  EXPECT_EQ(m.reInit(), 0) << "no default machine";
  CvConfig::initialize_default();
  CvMachine* def = CvMachine::get_default_machine();
  ASSERT_NE(def, nullptr);
  // Set after m was constructed, so m can get these values through reInit alone.
  def->set_opsys("Linux");
  def->set_cpus(4);
  EXPECT_EQ(m.reInit(), 1);
  EXPECT_STREQ(m.get_opsys().c_str(), "Linux");
  EXPECT_EQ(m.get_cpus(), 4);
  // The name is not among the values taken over; each machine keeps its own.
  EXPECT_STREQ(m.name(), "plain.host");
}

TEST_F(CvMachineTest, MachineGroupIsFoundByName) {
  CvMachineGroup* group = CvMachineGroup::add_machine_group("rack1");
  ASSERT_NE(group, nullptr);
  CvMachine* m = dynamic_cast<CvMachine*>(Machine::get_machine("member.host"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->get_machine_group(), nullptr);
  m->assign_machine_group(group);
  CvMachineGroup* got = m->get_machine_group();
  EXPECT_EQ(got, group);
  EXPECT_EQ(group->member_count(), 1);
  // get_machine_group returns a reference of its own, to be released by the caller.
  got->rel_ref(nullptr);

  CvMachineGroup* other = CvMachineGroup::add_machine_group("rack2");
  // Assigning a new group also takes the machine out of its old one: the counts go from 1 and 0 to
  // 0 and 1, with no separate removal call.
  m->assign_machine_group(other);
  EXPECT_EQ(group->member_count(), 0);
  EXPECT_EQ(other->member_count(), 1);
  EXPECT_TRUE(m->changeBits()->isChangeBitSet(CV_VarMachineMachineGroup));
  m->rel_ref(nullptr);
}
