// The cluster's energy coefficients: the set made from database rows and
// the energy-coefficient status the central manager takes (the flag, then
// the rows), which comes back whole and is refused, changing nothing, when
// it is cut short or its list is not whole rows of doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {

// Runs body on an encoding stream and returns the bytes it wrote. The record is ended before the
// bytes are taken, and they are copied out while the stream, which was given the buffer, still
// exists. A body that fails to write fails the test.
std::string written(const std::function<bool(CvStream&)>& body) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(body(s) && s.endofrecord(1));
  return out->bytes();
}

// Decodes bytes into cluster; the result.
int read_into(CvCluster& cluster, const std::string& bytes) {
  CvStream s(new BufferFileDesc(bytes));
  s.decode();
  return cluster.route_energy_coeffs(s);
}

// A row counts when it holds seven doubles, 56 bytes; the one of three, 24 bytes, is left out and
// the rows around it keep their order.
TEST(CvClusterEnergyCoeffsTest, RowsMakeTheSetAndOthersAreSkipped) {
  auto cluster = Ref<CvCluster>(new CvCluster, "test");
  const double a[7] = {2400000, 1, 2, 3, 4, 5, 6}, b[7] = {1200000, 6, 5, 4, 3, 2, 1},
               short_row[3] = {1, 2, 3};
  Vector<datum> rows(0, 5);
  for (auto [p, n] : {std::pair<const double*, int>{a, 7}, {short_row, 3}, {b, 7}}) {
    datum d;
    d.dptr = reinterpret_cast<char*>(const_cast<double*>(p));
    // dsize counts bytes, not doubles, and dptr points into the local arrays, so these must
    // outlive the call that reads the rows.
    d.dsize = n * static_cast<int>(sizeof(double));
    rows.insert(d);
  }
  cluster->set_energy_coeffs(rows);
  EXPECT_EQ(ClusterStatus::flat_of(cluster->get_energy_coeffs()),
            (std::vector<double>{2400000, 1, 2, 3, 4, 5, 6, 1200000, 6, 5, 4, 3, 2, 1}));
  cluster->set_energy_coeffs(Vector<datum>(0, 5));
  EXPECT_TRUE(cluster->get_energy_coeffs().empty()) << "a new read replaces the set";
}

TEST(CvClusterEnergyCoeffsTest, StatusComesBackWholeAndBadOnesChangeNothing) {
  auto sent = Ref<CvCluster>(new CvCluster, "test");
  sent->set_energy_aware_enabled(1);
  sent->set_energy_coeffs(
      std::vector<EnergyCoefficientRow>{{2400000, 1, 2, 3, 4, 5, 6}, {1200000, 0, 0, 0, 0, 0, 1}});
  std::string whole = written([&](CvStream& s) { return sent->route_energy_coeffs(s) != 0; });
  {
    auto got = Ref<CvCluster>(new CvCluster, "test");
    ASSERT_TRUE(read_into(*got, whole));
    EXPECT_EQ(got->get_energy_aware_enabled(), 1);
    EXPECT_EQ(ClusterStatus::flat_of(got->get_energy_coeffs()),
              ClusterStatus::flat_of(sent->get_energy_coeffs()));
  }
  {
    SCOPED_TRACE("no coefficients, not energy-aware");
    auto off = Ref<CvCluster>(new CvCluster, "test");
    auto got = Ref<CvCluster>(new CvCluster, "test");
    // The receiver starts switched on and with two rows, so an empty status that was merely
    // ignored would be noticed: it has to switch the flag off and clear the list.
    got->set_energy_aware_enabled(1);
    got->set_energy_coeffs(sent->get_energy_coeffs());
    ASSERT_TRUE(read_into(*got, written([&](CvStream& s) { return off->route_energy_coeffs(s) != 0; })));
    EXPECT_EQ(got->get_energy_aware_enabled(), 0);
    EXPECT_TRUE(got->get_energy_coeffs().empty());
  }
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"six doubles, not a whole row", written([](CvStream& s) {
         int on = 1;
         // The type is right and the count is wrong: six values cannot fill a row of seven.
         Element* e = make_doubles({1, 2, 3, 4, 5, 6});
         int rc = s.route(on) && s.route(e);
         // The element was made here, and routing it out does not use it up, so the writer
         // releases it.
         release_element(e);
         return rc != 0;
       })},
      {"ints in place of doubles", written([](CvStream& s) {
         int on = 1;
         Vector<int> v(0, 5);
         // Seven values would make exactly one row, so the element's type is the reason for the
         // refusal.
         for (int i = 0; i < 7; ++i) v.insert(i);
         Element* e = make_ints(v);
         int rc = s.route(on) && s.route(e);
         release_element(e);
         return rc != 0;
       })},
      {"the flag alone", written([](CvStream& s) {
         int on = 1;
         return s.route(on) != 0;
       })},
      {"cut inside the list", whole.substr(0, whole.size() - 12)},
      {"nothing", std::string()},
  };
  // Every bad status that gets as far as the flag carries 1, while the receiver's is 0. A reader
  // that stored the flag before it had checked the list would therefore show 1 below, even if it
  // kept the old row of 800000.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = Ref<CvCluster>(new CvCluster, "test");
    got->set_energy_coeffs(std::vector<EnergyCoefficientRow>{{800000, 9, 9, 9, 9, 9, 9}});
    EXPECT_FALSE(read_into(*got, c.bytes));
    EXPECT_EQ(got->get_energy_aware_enabled(), 0) << "unchanged";
    EXPECT_EQ(ClusterStatus::flat_of(got->get_energy_coeffs()),
              (std::vector<double>{800000, 9, 9, 9, 9, 9, 9}));
  }
}

}  // namespace
