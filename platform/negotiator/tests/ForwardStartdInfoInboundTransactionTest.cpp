/*
 * Builds a forwarded machine buffer in memory and feeds it to the static applyBuffer, which is not
 * handed a daemon, so both tests create their NegotiatorDaemon first; the first then reads the
 * effect back through freeSlots.
 */
#include <gtest/gtest.h>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "ForwardStartdInfoInboundTransaction.h"
#include "NegotiatorDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

namespace {

// The resource manager's buffer: (group name, group) pairs, then "END".
std::string machine_data(const char* group_name, const std::vector<const char*>& members) {
  CvMachineGroup group;
  group.setMyName(group_name);
  for (const char* name : members) {
    Machine* m = Machine::get_machine(name);
    group.add_member(dynamic_cast<CvMachine*>(m));
    m->rel_ref(nullptr);
  }
  auto* fd = new BufferFileDesc;
  CvStream s(fd);
  s.encode();
  string name(group_name);
  string end("END");
  Element* e = &group;
  // The chain writes name, group and end marker in that order and stops at the first failure.
  EXPECT_TRUE(s.route(name) && s.route(e) && s.route(end) && s.endofrecord(1));
  // The result is built before s goes out of scope.
  return fd->bytes();
}

TEST(ForwardStartdInfoInboundTransactionTest, MembersOfForwardedGroupsBecomePlacesForSteps) {
  NegotiatorDaemon d;
  std::string bytes = machine_data("rack1", {"fwd-a", "fwd-b"});
  // One group with two members answers 1, not 2.
  EXPECT_EQ(ForwardStartdInfoInboundTransaction::applyBuffer(bytes), 1);
  EXPECT_EQ(d.freeSlots("fwd-a"), NegotiatorDaemon::kDefaultStarters);
  EXPECT_EQ(d.freeSlots("fwd-b"), NegotiatorDaemon::kDefaultStarters);
  EXPECT_EQ(d.freeSlots("fwd-unlisted"), 0);
}

TEST(ForwardStartdInfoInboundTransactionTest, TruncatedOrForeignBuffersAreRefusedWithoutHarm) {
  NegotiatorDaemon d;
  std::string bytes = machine_data("rack2", {"fwd-c"});
  // Runs from the empty buffer up to one byte short, so the complete, valid buffer is left out.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(ForwardStartdInfoInboundTransaction::applyBuffer(bytes.substr(0, n)), -1) << "prefix " << n;
  std::string garbage(64, '\x7f');
  EXPECT_EQ(ForwardStartdInfoInboundTransaction::applyBuffer(garbage), -1);
}

}  // namespace
