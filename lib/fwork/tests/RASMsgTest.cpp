/*
 * Checks the text that a RASMsg renders and the strings its getters return. Comparisons of a whole
 * record drop the time field through after_time, because its value differs from run to run; the
 * first case matches the time against a pattern instead.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fwork/RASMsg.h"

namespace {
// The rendered record without its leading time field.
std::string after_time(const RASMsg& m) {
  std::string line = m.toString().c_str();
  size_t bar = line.find('|');
  // The bar itself is kept, so an expected text starts with "|"; a line without a bar comes back
  // whole.
  return bar == std::string::npos ? line : line.substr(bar);
}
}  // namespace

TEST(RASMsgTest, RendersOneLineWithEveryFieldInOrder) {
  RASMsg m(RAS_INFO);
  // Replaces the type given to the constructor: the record below shows ERROR, not INFO.
  m.setMsgType(RAS_ERROR);
  m.setEventId("CV002001");
  m.setSubject("%s", "node1.3.0");
  m.setReporter("%s:%s", "node1", "Corva_schedd");
  m.setNode("node7");
  m.setJobStepID("node1.3.0");
  m.setFuncInfo("void f()", 42);
  m.setMsg("Step %s has been rejected on node %s.\n", "node1.3.0", "node7");
  m.setDetail("Reason for rejection: %s", "no disk");
  std::string line = m.toString().c_str();
  EXPECT_TRUE(
      std::regex_match(line.substr(0, line.find('|')),
                       std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4}")))
      << line;
  EXPECT_EQ(after_time(m),
            "|ERROR|CV002001|node1.3.0|node1:Corva_schedd|node7|node1.3.0|void f():42|"
            "Step node1.3.0 has been rejected on node node7.|Reason for rejection: no disk\n");
}

TEST(RASMsgTest, SeparatorsAndLineBreaksInsideFieldsAreEscaped) {
  // A line break or carriage return at the end is dropped, while one inside becomes the two
  // characters \n; the bell turns into a space.
  struct Case {
    const char* text;
    const char* rendered;
  } cases[] = {
      {"a|b", "a\\|b"},
      {"line1\nline2\n", "line1\\nline2"},
      {"back\\slash", "back\\\\slash"},
      {"tab\there\r", "tab\\there"},
      {"bell\a", "bell "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RASMsg m(RAS_TRACE);
    m.setMsg("%s", c.text);
    // Six unset fields stand between the type and the message, hence seven bars after TRACE; the
    // last bar opens the empty detail.
    EXPECT_EQ(after_time(m), std::string("|TRACE|||||||") + c.rendered + "|\n");
  }
}

TEST(RASMsgTest, SetReporterReplacesTheFormattedText) {
  RASMsg m;
  EXPECT_STREQ(m.getReporter(), "");
  m.setReporter("%s on %s", "Corva_schedd", "host1");
  EXPECT_STREQ(m.getReporter(), "Corva_schedd on host1");
  m.setReporter("%d", 7);
  EXPECT_STREQ(m.getReporter(), "7");
}

TEST(RASMsgTest, AppendedDetailFollowsTheDetail) {
  RASMsg m;
  m.setDetail(">:Step has completed.");
  m.appendDetail(">:Return code is %d.", 3);
  EXPECT_STREQ(m.getDetail(), ">:Step has completed.>:Return code is 3.");
}

TEST(RASMsgTest, FunctionFieldIsEmptyWithoutFunctionOrLine) {
  RASMsg m(RAS_WARN);
  EXPECT_EQ(after_time(m), "|WARN||||||||\n");
  // A null function renders as nothing but the line number stays, giving ":9".
  m.setFuncInfo(nullptr, 9);
  EXPECT_EQ(after_time(m), "|WARN||||||:9||\n");
}
