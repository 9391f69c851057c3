// The start request's parameters: the placement travels field by field and
// comes back whole; truncated and hostile records are refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "api/common/RmStartJobStepParms.h"
#include "api/common/tests/PlacementBuilder.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "sdo/testing/WireBytes.h"
#include "util/BitArray.h"

namespace {

std::string encoded(RmStartJobStepParms& p) {
  return wire_bytes::encode_record([&](CvStream& s) { return s.route(static_cast<Element&>(p)); });
}

// Decodes body into p: 1 only when the record reads and its content holds.
int decoded(const std::string& body, RmStartJobStepParms& p) {
  auto s = wire_bytes::decoder(body);
  return s->route(static_cast<Element&>(p)) && p.verify_content();
}

std::string sample() {
  RmStartJobStepParms p;
  p.stepId(string("host.4.0"));
  p.startdEnforceWallClock(1);
  cvr_job_step_resouce r =
      placement::build({{"n1", 2, {{10, {0, 1}}, {11, {2, 3}}}}, {"n2", 3, {}}},
                       {placement::network(0x1234567890ull, CVR_US_MODE, CVR_MULTILINK_NETWORK, "MPI,LAPI"),
                        placement::network(7, CVR_IP_MODE, 5)});
  p.setResource(r);
  return encoded(p);
}

TEST(RmStartJobStepParmsTest, PlacementComesBackWhole) {
  RmStartJobStepParms got;
  ASSERT_EQ(decoded(sample(), got), 1);
  EXPECT_EQ(got.stepId(), string("host.4.0"));
  EXPECT_EQ(got.startdEnforceWallClock(), 1);
  cvr_job_step_resouce& r = got.resource();
  ASSERT_EQ(r.machine_count, 2);
  EXPECT_STREQ(r.machine_list[0].machine_name, "n1");
  ASSERT_EQ(r.machine_list[0].task_count, 2);
  ASSERT_NE(r.machine_list[0].task_list, nullptr);
  EXPECT_EQ(r.machine_list[0].task_list[1].task_id, 11);
  ASSERT_EQ(r.machine_list[0].task_list[1].cpu_count, 2);
  EXPECT_EQ(r.machine_list[0].task_list[1].cpu_list[0], 2);
  EXPECT_EQ(r.machine_list[0].task_list[1].cpu_list[1], 3);
  EXPECT_STREQ(r.machine_list[1].machine_name, "n2");
  EXPECT_EQ(r.machine_list[1].task_count, 3);
  EXPECT_EQ(r.machine_list[1].task_list, nullptr) << "an entry without task list stays without";
  ASSERT_EQ(r.network_usage_count, 2);
  const cvr_network_usage& n = r.network_usage_list[0];
  EXPECT_EQ(n.network_id, 0x1234567890ull);
  EXPECT_EQ(n.instances, 2);
  EXPECT_EQ(n.window_count, 7);
  EXPECT_EQ(n.adapter_memory, 4096);
  EXPECT_STREQ(n.protocol, "MPI,LAPI");
  EXPECT_EQ(n.mode, CVR_US_MODE);
  EXPECT_EQ(n.network_type, CVR_MULTILINK_NETWORK);
  EXPECT_EQ(n.collective_groups, 3);
  EXPECT_EQ(n.imm_send_buffers, 5);
  EXPECT_EQ(n.endpoints, 9);
  EXPECT_EQ(static_cast<int>(r.network_usage_list[1].network_type), 5) << "kept as sent";
  got.freeResource();
  EXPECT_EQ(got.resource().machine_count, 0);
  EXPECT_EQ(got.resource().machine_list, nullptr);
}

TEST(RmStartJobStepParmsTest, EveryTruncationOfTheRecordFails) {
  std::string body = sample();
  for (size_t cut = 0; cut < body.size(); cut += 4) {
    RmStartJobStepParms got;
    EXPECT_EQ(decoded(body.substr(0, cut), got), 0) << "cut at " << cut << " of " << body.size();
  }
}

// A record of the parameters' type with the fields f writes.
std::string record(const std::function<int(CvStream&)>& f) {
  return wire_bytes::encode_record([&](CvStream& s) {
    int type = CV_RmStartJobStepParmsType;
    int end = CV_SpecificationEnd;
    return s.route(type) && put_string(s, CV_VarRmStepId, string("host.4.0")) && f(s) && s.route(end);
  });
}

int machine(CvStream& s, int at, int tasks) {
  return put_int(s, CV_VarRmMachineList, at) && put_string(s, CV_VarRmMachineName, string("n")) &&
         put_int(s, CV_VarRmTaskCount, tasks);
}

int task(CvStream& s, int at, int cpu_count, Vector<int> cpus) {
  return put_int(s, CV_VarRmTaskList, at) && put_int(s, CV_VarRmTaskId, at) &&
         put_int(s, CV_VarRmCpuCount, cpu_count) && put_ints(s, CV_VarRmCpuList, cpus);
}

Vector<int> ints(std::initializer_list<int> l) {
  Vector<int> v(0, 5);
  for (int x : l) v.insert(x);
  return v;
}

int no_networks(CvStream& s) {
  return put_int(s, CV_VarRmNetworkUsageCount, 0);
}

TEST(RmStartJobStepParmsTest, HostileRecordsAreRefused) {
  struct Case {
    const char* what;
    std::function<int(CvStream&)> fields;
    int accepted;
  } cases[] = {
      {"a well-formed placement",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && machine(s, 0, 1) && task(s, 0, 2, ints({4, 5})) &&
                no_networks(s);
       },
       1},
      {"machine count over the limit",
       [](CvStream& s) { return put_int(s, CV_VarRmMachineCount, RmStartJobStepParms::kMaxMachines + 1); },
       0},
      {"negative machine count", [](CvStream& s) { return put_int(s, CV_VarRmMachineCount, -1); }, 0},
      {"machine entry out of order",
       [](CvStream& s) { return put_int(s, CV_VarRmMachineCount, 2) && machine(s, 1, 0); }, 0},
      {"machine field before any entry",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && put_string(s, CV_VarRmMachineName, string("n"));
       },
       0},
      {"machine count repeated",
       [](CvStream& s) { return put_int(s, CV_VarRmMachineCount, 0) && put_int(s, CV_VarRmMachineCount, 0); },
       0},
      {"fewer machine entries than announced",
       [](CvStream& s) { return put_int(s, CV_VarRmMachineCount, 2) && machine(s, 0, 0) && no_networks(s); },
       0},
      {"task entry beyond the task count",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && machine(s, 0, 1) && task(s, 1, 0, ints({}));
       },
       0},
      {"fewer task entries than the task count",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && machine(s, 0, 2) && task(s, 0, 0, ints({})) &&
                no_networks(s);
       },
       0},
      {"CPU list longer than its count",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && machine(s, 0, 1) && task(s, 0, 1, ints({1, 2}));
       },
       0},
      {"CPU number out of range",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && machine(s, 0, 1) &&
                task(s, 0, 1, ints({BitArray::kMaxBits}));
       },
       0},
      {"network usage count over the limit",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 0) &&
                put_int(s, CV_VarRmNetworkUsageCount, RmStartJobStepParms::kMaxNetworkUsages + 1);
       },
       0},
      {"network entry missing fields",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 0) && put_int(s, CV_VarRmNetworkUsageCount, 1) &&
                put_int(s, CV_VarRmNetworkUsageList, 0) && put_int(s, CV_VarRmInstances, 1);
       },
       0},
      {"over-long machine name",
       [](CvStream& s) {
         return put_int(s, CV_VarRmMachineCount, 1) && put_int(s, CV_VarRmMachineList, 0) &&
                put_string(s, CV_VarRmMachineName, string(std::string(2000, 'x').c_str()));
       },
       0},
  };
  for (const Case& c : cases) {
    RmStartJobStepParms got;
    EXPECT_EQ(decoded(record(c.fields), got), c.accepted) << c.what;
  }
}

}  // namespace
