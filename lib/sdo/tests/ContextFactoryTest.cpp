#include "sdo/Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Codes no class of the framework uses: one in the factory's array, one in
// its map.
constexpr int kArrayCode = 252;
constexpr int kMapCode = 7101;

class Made : public Context {
 public:
  explicit Made(int tag) : tag(tag) {}
  int tag;
};
Context* make_one() { return new Made(1); }
Context* make_two() { return new Made(2); }

// The tag of the object the factory makes for code, 0 for none.
int made_tag(int code) {
  Context* c = Context::allocate_context(code);
  if (!c) return 0;
  auto* m = dynamic_cast<Made*>(c);
  int tag = m ? m->tag : -1;
  release_element(c);
  return tag;
}

TEST(ContextFactoryTest, MakesWhatWasRegisteredLast) {
  for (int code : {kArrayCode, kMapCode}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(made_tag(code), 0) << "an unknown code makes nothing";
    Context::register_context(code, make_one);
    EXPECT_EQ(made_tag(code), 1);
    Context::register_context(code, make_two);
    EXPECT_EQ(made_tag(code), 2);
    Context::register_context(code, nullptr);
    EXPECT_EQ(made_tag(code), 0);
  }
  EXPECT_EQ(made_tag(-5), 0);
}

// Registering goes on while other threads make objects (checked under
// ThreadSanitizer): each object made is one of a registered maker.
TEST(ContextFactoryTest, RegisteringWhileOthersMake) {
  constexpr int kRounds = 2000;
  std::atomic<bool> bad{false};
  std::vector<std::thread> makers;
  for (int t = 0; t < 3; ++t)
    makers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i)
        for (int code : {kArrayCode + 1, kMapCode + 1})
          if (made_tag(code) < 0) bad = true;
    });
  for (int i = 0; i < kRounds; ++i)
    for (int code : {kArrayCode + 1, kMapCode + 1}) Context::register_context(code, i % 2 ? make_one : make_two);
  for (auto& t : makers) t.join();
  EXPECT_FALSE(bad);
  Context::register_context(kArrayCode + 1, nullptr);
  Context::register_context(kMapCode + 1, nullptr);
}

}  // namespace
