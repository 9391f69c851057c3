// The active scheduling daemon list: which names an answer holds and in
// what order, where the cursor stands, the references the list holds on its
// machines, and that answers built at once never lose a cursor move.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ActiveScheddList.h"
#include "config/CvMachine.h"
#include "net/Machine.h"
#include "thread/Thread.h"

namespace {

// Machines of the machine table named "<n>.list.test", public or not.
struct Machines {
  // spec: one letter per machine, upper case public, lower case not.
  explicit Machines(const std::string& spec) {
    for (char c : spec) {
      std::string name = std::string(1, static_cast<char>(tolower(c))) + ".list.test";
      auto* m = dynamic_cast<CvMachine*>(Machine::get_machine(name.c_str()));
      EXPECT_NE(m, nullptr) << name;
      if (!m) continue;
      m->set_schedd_public(isupper(static_cast<unsigned char>(c)) ? 1 : 0);
      list.insert(m);
    }
  }
  ~Machines() {
    for (int i = 0; i < list.size(); ++i) list[i]->rel_ref("test");
  }
  SimpleVector<CvMachine*> list;
};

// An answer's names by their first letter in upper case (the machine table
// keeps names in lower case), joined by blanks.
std::string answer(ActiveScheddList& l) {
  Vector<string>* v = l.getActivePublicSchedds();
  std::string out;
  for (int i = 0; i < v->size(); ++i)
    out += (out.empty() ? "" : " ") + std::string(1, static_cast<char>(toupper((*v)[i].c_str()[0])));
  delete v;
  return out;
}

ActiveScheddList::Queue no_queue() {
  return [](OutboundTransAction*) { return 0; };
}

class ActiveScheddListTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
  void TearDown() override { Thread::loseControl(); }
};

TEST_F(ActiveScheddListTest, SuccessiveAnswersBeginOnePublicMachineFurtherOn) {
  struct Case {
    const char* list;  // upper case: public
    std::vector<std::string> answers;
    int cursor_after;  // where the last answer began
  } cases[] = {
      {"", {"", ""}, -1},
      {"A", {"A", "A", "A"}, 0},
      {"abc", {"", "", ""}, -1},
      {"AbCD", {"A C D", "C D A", "D A C", "A C D"}, 0},
      {"aBcD", {"B D", "D B", "B D"}, 1},
      {"abcD", {"D", "D"}, 3},
  };
  for (const Case& c : cases) {
    ActiveScheddList l(no_queue());
    Machines m(c.list);
    l.setActiveSchedds(m.list);
    EXPECT_EQ(l.cursor(), -1) << c.list;
    for (size_t i = 0; i < c.answers.size(); ++i)
      EXPECT_EQ(answer(l), c.answers[i]) << c.list << " answer " << i;
    EXPECT_EQ(l.cursor(), c.cursor_after) << c.list;
  }
}

TEST_F(ActiveScheddListTest, ANewListKeepsTheCursorAndAListWithoutPublicMachinesSetsItBack) {
  ActiveScheddList l(no_queue());
  Machines first("ABC");
  l.setActiveSchedds(first.list);
  EXPECT_EQ(answer(l), "A B C");
  EXPECT_EQ(answer(l), "B C A");
  // The cursor stays at 1: the next answer begins after index 1.
  Machines second("DEFG");
  l.setActiveSchedds(second.list);
  EXPECT_EQ(answer(l), "F G D E");
  // A shorter list than the cursor wraps to the start.
  Machines third("H");
  l.setActiveSchedds(third.list);
  EXPECT_EQ(answer(l), "H");
  Machines none("ij");
  l.setActiveSchedds(none.list);
  EXPECT_EQ(answer(l), "");
  EXPECT_EQ(l.cursor(), -1);
}

TEST_F(ActiveScheddListTest, TheListHoldsOneReferenceOnEachMachineItNames) {
  Machines m("AB");
  const int a = m.list[0]->display_ref();
  const int b = m.list[1]->display_ref();
  {
    ActiveScheddList l(no_queue());
    l.setActiveSchedds(m.list);
    EXPECT_EQ(m.list[0]->display_ref(), a + 1);
    EXPECT_EQ(m.list[1]->display_ref(), b + 1);
    // Replaced by a list naming only B: A's reference goes, B keeps one.
    SimpleVector<CvMachine*> only_b;
    only_b.insert(m.list[1]);
    l.setActiveSchedds(only_b);
    EXPECT_EQ(m.list[0]->display_ref(), a);
    EXPECT_EQ(m.list[1]->display_ref(), b + 1);
    EXPECT_EQ(l.names(), std::vector<string>{string("b.list.test")});
  }
  EXPECT_EQ(m.list[1]->display_ref(), b);
}

TEST_F(ActiveScheddListTest, AnswersBuiltAtOnceNeverLoseACursorMove) {
  ActiveScheddList l(no_queue());
  Machines m("ABC");
  l.setActiveSchedds(m.list);
  constexpr int kPerThread = 3000;
  std::map<char, int> firsts[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Vector<string>* v = l.getActivePublicSchedds();
        if (v->size() == 3) firsts[t][(*v)[0].c_str()[0]]++;
        delete v;
      }
    });
  for (std::thread& t : threads) t.join();
  // 6000 answers from the cursor at -1: each machine began exactly a third.
  for (char c : {'a', 'b', 'c'}) EXPECT_EQ(firsts[0][c] + firsts[1][c], 2 * kPerThread / 3) << c;
}

}  // namespace
