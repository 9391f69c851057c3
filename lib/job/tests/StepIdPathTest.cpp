/*
 * Runs step ids through step_id_is_safe: empty ids, slashes and two dots in a row are refused,
 * while single dots pass.
 */
#include "job/StepIdPath.h"

#include <gtest/gtest.h>

namespace {

TEST(StepIdPathTest, StepIdsThatWouldLeaveTheirDirectoryAreRefused) {
  struct Case {
    const char* id;
    bool safe;
  } cases[] = {{"host.1.0", true}, {"a", true},        {"", false},          {"h/1.0", false},
               {"..", false},      {"h.1..0", false}, {"/etc/passwd", false}, {"h.1.0/", false}};
  for (const Case& c : cases) EXPECT_EQ(step_id_is_safe(c.id), c.safe) << c.id;
}

}  // namespace
