// The CPU, MCM and physical-core managers travel inside the machine record:
// a receiver gets the sets and lists the sender holds, a second record
// replaces the lists rather than adding to them, a CPU number out of range
// refuses the record, and a machine that never made its managers sends none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "config/tests/ConfigTestSupport.h"
#include "sdo/FieldRoute.h"
#include "util/BitArray.h"
#include "util/Ref.h"

using namespace config_test;

namespace {

// Its encode sends just the fields whose change bits are set, so a test decides through
// setChangeBit what goes into the record.
class ChangedOnlyMachine : public CvMachine {
 public:
  explicit ChangedOnlyMachine(const char* n) : CvMachine(n) {}
  int encode(CvStream& s) override { return encodeChangedFields(s); }
};

BitArray bits(std::initializer_list<int> l) {
  BitArray b;
  for (int n : l) b.set(n);
  return b;
}

// Gives m an available set of 0-3 and 6, MCM 0 with CPUs 0-3, MCM 1 with CPU 6, and one core of
// key 123 in MCM 3. fill_other builds on this, and the expected values in the tests below are
// these numbers.
void fill(ChangedOnlyMachine& m) {
  m.cpuManager()->availCpusBArray(bits({0, 1, 2, 3, 6}));
  m.cpuManager()->consCpusCount(2);
  for (int id = 0; id < 2; ++id) {
    auto mcm = Ref<CvMcm>(CvMcm::createNew(), "test");
    mcm->mcmId(id);
    mcm->cpus(id == 0 ? bits({0, 1, 2, 3}) : bits({6}));
    m.mcmManager()->insertOrdered(mcm.get());
  }
  auto core = Ref<CvPCore>(CvPCore::createNew(), "test");
  core->coreKey(123);
  core->mcmId(3);
  core->siblingCpus(bits({2, 3}));
  m.pcoreManager()->appendPCore(core.get());
  // The reset has to come after the setup and before the three marks: whatever the constructor or
  // the setters marked would otherwise travel in the record beside the managers.
  m.changeBits()->resetAllChangeBits();
  m.setChangeBit(CV_VarCpuManager);
  m.setChangeBit(CV_VarMcmManager);
  m.setChangeBit(CV_VarPCoreManager);
}

// Another machine's lists: three MCMs and two cores.
void fill_other(ChangedOnlyMachine& m) {
  fill(m);
  for (int id = 2; id < 3; ++id) {
    auto mcm = Ref<CvMcm>(CvMcm::createNew(), "test");
    mcm->mcmId(id);
    mcm->cpus(bits({8, 9}));
    m.mcmManager()->insertOrdered(mcm.get());
  }
  auto core = Ref<CvPCore>(CvPCore::createNew(), "test");
  core->coreKey(40);
  core->mcmId(0);
  core->siblingCpus(bits({8, 9}));
  m.pcoreManager()->appendPCore(core.get());
  m.setChangeBit(CV_VarMcmManager);
  m.setChangeBit(CV_VarPCoreManager);
}

// The MCM list as text in list order, so two lists can be compared as strings: fill gives
// "0:0-3;1:6;". The cursor starts null, getFirstMCM sets it and getNextMCM moves it on until it
// returns null.
std::string mcm_text(CvMachine& m) {
  std::string out;
  McmManager::McmCursor c = nullptr;
  for (CvMcm* x = m.mcmManager()->getFirstMCM(c); x; x = m.mcmManager()->getNextMCM(c))
    out += std::to_string(x->mcmId()) + ":" + x->cpus().to_string().c_str() + ";";
  return out;
}

// The cores as "key/mcm:siblings;", so fill gives "123/3:2,3;".
std::string core_text(CvMachine& m) {
  std::string out;
  PCoreManager::PCoreCursor c = nullptr;
  for (CvPCore* x = m.pcoreManager()->getFirstPCore(c); x; x = m.pcoreManager()->getNextPCore(c))
    out += std::to_string(x->coreKey()) + "/" + std::to_string(x->mcmId()) + ":" + x->siblingCpus().to_string().c_str() +
           ";";
  return out;
}

}  // namespace

// A record cut anywhere leaves each list either as it was or as sent,
// never emptied or half filled.
TEST(CpuTopologyRecordTest, ATruncatedRecordLeavesTheListsWhole) {
  ChangedOnlyMachine first("topology.host");
  fill(first);
  ChangedOnlyMachine second("topology.host");
  fill_other(second);
  std::string record = encode_element(&second);
  // Decoding the uncut record once gives the lists a complete transfer produces; they are the
  // second of the two states allowed after a cut.
  CvMachine sent("topology.host");
  {
    auto s = decoder(record);
    Element* into = &sent;
    ASSERT_TRUE(Element::route_decode(*s, into));
  }
  std::string first_record = encode_element(&first);
  // The cuts run from an empty record upwards in steps of four bytes. Each one gets a new receiver
  // that already holds the lists of first, so nothing left by an earlier cut can hide a damaged
  // list.
  for (size_t n = 0; n < record.size(); n += 4) {
    CvMachine receiver("topology.host");
    auto s0 = decoder(first_record);
    Element* into = &receiver;
    ASSERT_TRUE(Element::route_decode(*s0, into));
    std::string mcms = mcm_text(receiver), cores = core_text(receiver);
    auto s = decoder(truncated(record, n));
    into = &receiver;
    // A cut that still decodes is passed over, since the claim is about refused records.
    if (Element::route_decode(*s, into)) continue;
    // Each list is judged by itself: a cut behind the MCM manager may leave the new MCMs beside
    // the old cores. Allowed here are "0:0-3;1:6;" and "0:0-3;1:6;2:8,9;", while an empty text or
    // a part of the new list fails.
    EXPECT_TRUE(mcm_text(receiver) == mcms || mcm_text(receiver) == mcm_text(sent)) << n << " " << mcm_text(receiver);
    EXPECT_TRUE(core_text(receiver) == cores || core_text(receiver) == core_text(sent))
        << n << " " << core_text(receiver);
  }
}

// What a record brings in is a change of the receiver's record, so a
// forward of its changed fields carries the managers on; the same content
// again is no change.
TEST(CpuTopologyRecordTest, ADecodedManagerThatDiffersMarksItsField) {
  ChangedOnlyMachine sender("topology.host");
  fill(sender);
  std::string record = encode_element(&sender);
  CvMachine receiver("topology.host");
  // Starting with no bit set makes sure the marks found below come from the decode and not from
  // the construction of the receiver.
  receiver.changeBits()->resetAllChangeBits();
  auto s = decoder(record);
  Element* into = &receiver;
  ASSERT_TRUE(Element::route_decode(*s, into));
  for (CV_Specification id : {CV_VarCpuManager, CV_VarMcmManager, CV_VarPCoreManager})
    EXPECT_TRUE(receiver.isChangeBitSet(id)) << id;
  // Without this second reset the marks of the first decode would still stand, and the check for
  // "no change" would fail.
  receiver.changeBits()->resetAllChangeBits();
  auto again = decoder(record);
  into = &receiver;
  ASSERT_TRUE(Element::route_decode(*again, into));
  for (CV_Specification id : {CV_VarCpuManager, CV_VarMcmManager, CV_VarPCoreManager})
    EXPECT_FALSE(receiver.isChangeBitSet(id)) << id;
}

TEST(CpuTopologyRecordTest, ManagersTravelWholeAndListsAreReplaced) {
  ChangedOnlyMachine sender("topology.host");
  fill(sender);
  std::string record = encode_element(&sender);

  CvMachine receiver("topology.host");
  // Both rounds decode into the same receiver. If the second added to the lists instead of
  // replacing them, the sizes would be 4 and 2 rather than 2 and 1.
  for (int round = 0; round < 2; ++round) {
    auto s = decoder(record);
    Element* into = &receiver;
    ASSERT_TRUE(Element::route_decode(*s, into)) << round;
    EXPECT_TRUE(receiver.cpuManager()->availCpusBArray() == bits({0, 1, 2, 3, 6}));
    EXPECT_EQ(2, receiver.cpuManager()->consCpusCount());
    ASSERT_EQ(2, receiver.mcmManager()->mcmList().size()) << round;
    McmManager::McmCursor c = nullptr;
    CvMcm* first = receiver.mcmManager()->getFirstMCM(c);
    CvMcm* second = receiver.mcmManager()->getNextMCM(c);
    EXPECT_EQ(0, first->mcmId());
    EXPECT_STREQ("0-3", first->cpus().to_string().c_str());
    EXPECT_EQ(1, second->mcmId());
    EXPECT_STREQ("6", second->cpus().to_string().c_str());
    ASSERT_EQ(1, receiver.pcoreManager()->pcoreList().size()) << round;
    CvPCore* core = receiver.pcoreManager()->find(123, 3);
    ASSERT_NE(nullptr, core);
    EXPECT_STREQ("2,3", core->siblingCpus().to_string().c_str());
    // fill sets no core id; 12 is what a core of key 123 answers.
    EXPECT_EQ(12, core->coreId());
    // The owner of a decoded core or MCM is the machine it was decoded into, not the sender.
    EXPECT_EQ(&receiver, core->machine());
    EXPECT_EQ(&receiver, first->machine());
  }
}

// A CPU manager on the wire whose available set names a CPU past the range.
class HostileCpuManager : public Context {
 public:
  // Answering with the CPU manager's type makes the receiver take this object's fields as those of
  // a CPU manager.
  CV_Type sub_type() const override { return CV_CpuManagerType; }
  int encode(CvStream& s) override {
    Vector<int> huge;
    huge.insert(0);
    // 0 is a valid CPU and kMaxBits is the first number past the range, so one bad member has to
    // be enough to refuse the set.
    huge.insert(BitArray::kMaxBits);
    return put_ints(s, CV_VarCpuManagerAvailCpusBArray, huge);
  }
};

class HostileMachine : public CvMachine {
 public:
  explicit HostileMachine(const char* n) : CvMachine(n) {}
  // Writes the field id and then the element, with the hostile manager in the place of the
  // machine's own. route takes its argument by reference, hence the local variables.
  int encode(CvStream& s) override {
    int id = CV_VarCpuManager;
    Element* e = &mgr_;
    return s.route(id) && s.route(e);
  }

 private:
  HostileCpuManager mgr_;
};

TEST(CpuTopologyRecordTest, ACpuNumberOutOfRangeRefusesTheManager) {
  HostileMachine sender("hostile.host");
  std::string record = encode_element(&sender);
  CvMachine receiver("hostile.host");
  // A set held beforehand shows what a refusal leaves: it must still read "1", neither emptied nor
  // reduced to the valid member 0 of the refused set.
  receiver.cpuManager()->availCpusBArray(bits({1}));
  auto s = decoder(record);
  Element* into = &receiver;
  EXPECT_FALSE(Element::route_decode(*s, into));
  EXPECT_STREQ("1", receiver.cpuManager()->availCpusBArray().to_string().c_str());
}

// The three bits are set although no manager was ever made, so the encoder has to leave those
// fields out despite their marks. The CPU count is there to give the record one field that does
// travel.
TEST(CpuTopologyRecordTest, AMachineWithoutManagersSendsNone) {
  ChangedOnlyMachine sender("plain.host");
  sender.changeBits()->resetAllChangeBits();
  sender.setChangeBit(CV_VarCpuManager);
  sender.setChangeBit(CV_VarMcmManager);
  sender.setChangeBit(CV_VarPCoreManager);
  sender.set_cpus(4);
  EXPECT_EQ(field_ids_of(encode_element(&sender)), (std::vector<CV_Specification>{CV_VarCpus}));
}

// In the text a run of three or more becomes a range, while two neighbours stay apart: {0,1} gives
// "0,1" and {0,1,2,3,6} gives "0-3,6". The empty set gives an empty text.
TEST(CpuTopologyRecordTest, BitArraySetsCompareIntersectAndPrint) {
  struct Case {
    std::vector<int> members;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{5}, "5"},
      {{0, 1}, "0,1"},
      {{0, 1, 2, 3, 6}, "0-3,6"},
      {{1, 3, 4, 5, 64, 65, 66, 200}, "1,3-5,64-66,200"},
  };
  for (const auto& c : cases) {
    BitArray b;
    for (int n : c.members) b.set(n);
    EXPECT_STREQ(c.text, b.to_string().c_str());
  }
  BitArray wide = bits({1, 2, 300});
  wide.unset(300);
  EXPECT_TRUE(wide == bits({1, 2}));  // trailing empty words do not count
  EXPECT_TRUE(bits({1, 2}) == wide);
  // 100 lies beyond the highest member of the other set, so the intersection must also clear the
  // part of x the shorter set does not reach.
  BitArray x = bits({0, 1, 2, 100});
  x &= bits({1, 2, 3});
  EXPECT_STREQ("1,2", x.to_string().c_str());
  Vector<int> bad;
  bad.insert(-1);
  // A negative number makes assign return 0 and leave the old members in place, as the next check
  // shows.
  EXPECT_EQ(0, x.assign(bad));
  EXPECT_STREQ("1,2", x.to_string().c_str());
}
