/*
 * Checks the SQL text that DBCondition::toString() builds from chained where() and orderBy()
 * calls, from an empty condition up to several terms.
 */
#include <gtest/gtest.h>

#include "base_class/DBCondition.h"

TEST(DBConditionTest, LogFormShowsTextValuesAsLiteralsWithQuotesDoubled) {
  struct Case {
    DBCondition cond;
    const char* want;
  } cases[] = {
      {DBCondition(), ""},
      {DBCondition()
           .where("clusterID", DBCondition::EQ, 3)
           .where("energy_tag_name", DBCondition::EQ, "bob's tag")
           .where("userid", DBCondition::EQ, 1001)
           .orderBy("perf_degrad_pct"),
       " where clusterID=3 and energy_tag_name='bob''s tag' and userid=1001 order by perf_degrad_pct"},
      {DBCondition()
           .where("job_step_id", DBCondition::PREFIX, "h.1.")
           .where("last_used_time", DBCondition::LT, 1700000000L)
           .orderBy("userid")
           .orderBy("frequency", true),
       " where job_step_id like 'h.1.%' and last_used_time<1700000000 order by frequency desc"},
  };
  // The third case calls orderBy() twice but expects one sort column: the later call, frequency
  // descending, replaces userid.
  for (const Case& c : cases) EXPECT_STREQ(c.cond.toString().c_str(), c.want);
}
