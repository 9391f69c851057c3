#include "job/FieldTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Rec {
  int a = 0, b = 0, c = 0, d = 0;
};
const model::Field<Rec> kMain[] = {{7101, "a", &Rec::a}, {7102, "b", &Rec::b}, {7103, "c", &Rec::c}};
const model::Field<Rec> kMore[] = {{7104, "d", &Rec::d}};

// Whatever order the look-ups come in, and with two tables of one class
// interleaved, each identifier finds its own field and no other.
TEST(FieldTableTest, LookUpsInAnyOrderFindTheirOwnField) {
  const std::vector<std::vector<int>> orders = {
      {7101, 7102, 7103}, {7103, 7102, 7101}, {7102, 7102, 7104, 7103, 7101}, {7105, 7101, 7104, 7102, 7109}};
  for (const auto& order : orders) {
    for (int id : order) {
      SCOPED_TRACE(id);
      const model::Field<Rec>* f = model::find_field(kMain, 3, id);
      const model::Field<Rec>* g = model::find_field(kMore, 1, id);
      if (id >= 7101 && id <= 7103) {
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->id, id);
        EXPECT_EQ(g, nullptr);
      } else if (id == 7104) {
        EXPECT_EQ(f, nullptr);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->id, id);
      } else {
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(g, nullptr);
      }
    }
  }
}

// Each thread keeps its own hint: threads walking the table in opposite
// orders all find their fields.
TEST(FieldTableTest, ThreadsKeepTheirOwnHints) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 5000; ++round)
        for (int i = 0; i < 3; ++i) {
          int id = t % 2 ? 7101 + i : 7103 - i;
          const model::Field<Rec>* f = model::find_field(kMain, 3, id);
          if (!f || f->id != id) ++wrong[t];
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
