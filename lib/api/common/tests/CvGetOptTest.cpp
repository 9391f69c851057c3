/*
 * Drives CvGetOpt with made-up argument vectors and checks what it reports for each option. Most
 * checks go through parse(), which loops over next(), takes the words from list() and writes them
 * as one line of text, so a row of the table needs just the words and the expected line. Other
 * tests look at value(), at lists handed on to GetHosts2 and GetProcs2, and at the checks on the
 * option string itself. The lists belong to the caller, who passes them to freelist() before
 * asking for the next option.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/CmdLineLists.h"
#include "api/common/CvGetOpt.h"
#include "api/common/tests/ArgWords.h"

namespace {

// The letters ?, H and v are plain flags here, while S with ':' takes at most one word, so "-S
// user class" leaves class to the bare list '@'.
constexpr const char kQueueFirst[] = "?HvS:";
// A '^' letter takes words up to the next option. The "!%" after f takes words only while they
// begin with '%', so "-f %id %o h.12" gives f two words and leaves h.12 to '@'.
constexpr const char kQueueSecond[] = "DX^j^h^u^c^xdsblmr!%f!%wR^WS^";

// The options read, one after another: the letter, then "[word word]" when
// the option has words.
std::string parse(const char* optlist, std::vector<std::string> words) {
  // The rows leave out the program name, which has to fill index 0 as in a real argv.
  words.insert(words.begin(), "cvrqueue");
  ArgWords w(words);
  CvGetOpt opts(w.argc(), w.argv(), optlist);
  std::string out;
  char c = 0;
  // A reader that fails to reach its end gives "<no end>" after 100 options instead of hanging the
  // test.
  for (int guard = 0; guard < 100; ++guard) {
    int r = opts.next(&c);
    if (r == -1) return out;
    // The letter comes back twice, as the result and through the pointer, and both must agree. The
    // cast keeps a char with its high bit set from comparing as negative.
    if (r != static_cast<unsigned char>(c)) return out + " <letter mismatch>";
    if (!out.empty()) out += ' ';
    out += c;
    char** list = opts.list();
    // A null list means an option without words, written as the bare letter with no brackets.
    if (list) {
      out += '[';
      for (char** p = list; *p; ++p) out += std::string(p == list ? "" : " ") + *p;
      out += ']';
    }
    // Takes the address because it must also set the pointer to null, which the next line checks.
    opts.freelist(&list);
    if (list) return out + " <list not released>";
  }
  return out + " <no end>";
}

TEST(CvGetOptTest, ReadsTheOptionGrammar) {
  struct Case {
    const char* optlist;
    std::vector<std::string> words;
    const char* want;
  } cases[] = {
      {kQueueSecond, {}, ""},
      {kQueueSecond, {"-l"}, "l"},
      {kQueueSecond, {"-lW", "-D"}, "l W D"},                      // concatenated flags
      {kQueueSecond, {"-u", "ann", "bob", "-l"}, "u[ann bob] l"},  // '^' list
      {kQueueSecond, {"-uann", "bob"}, "u[ann bob]"},              // argument in the option word
      {kQueueSecond, {"-Wu", "ann"}, "W u[ann]"},
      {kQueueSecond, {"-h", "-l"}, "h l"},  // empty list
      {kQueueSecond, {"-u"}, "u"},
      {kQueueSecond, {"-f", "%id", "%o", "h.12"}, "f[%id %o] @[h.12]"},  // "!%" list
      {kQueueSecond, {"-f%id", "%st"}, "f[%id %st]"},
      {kQueueSecond, {"-r", "x"}, "r @[x]"},
      {kQueueSecond, {"h.1", "h.2", "-l", "h.3"}, "@[h.1 h.2] l @[h.3]"},  // bare job lists
      {kQueueSecond, {"-S", "user"}, "S[user]"},
      {kQueueSecond, {"-q", "-lz"}, "q l z"},                    // letters not in the list
      {kQueueSecond, {"-l", "--", "-x", "h.1"}, "l @[-x h.1]"},  // "--" ends the options
      {kQueueSecond, {"--"}, ""},
      {kQueueSecond, {"-", "h.1"}, "@[- h.1]"},  // a lone "-" is a word
      {kQueueFirst, {"-S", "user", "-l"}, "S[user] l"},
      {kQueueFirst, {"-Sclass"}, "S[class]"},
      {kQueueFirst, {"-S", "user", "class"}, "S[user] @[class]"},  // ':' takes one word
      {kQueueFirst, {"-S", "-l"}, "S l"},                          // not an option word
      {kQueueFirst, {"-vH?"}, "v H ?"},
      {kQueueFirst, {"-j", "h.1", "-u", "ann"}, "j @[h.1] u @[ann]"},  // passed over in the first pass
  };
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& w : c.words) args += w + " ";
    EXPECT_EQ(c.want, parse(c.optlist, c.words)) << c.optlist << " / " << args;
  }
}

TEST(CvGetOptTest, ValueAndConcatenation) {
  // Three forms of one option: the word joined to the letter, the word standing apart, and no word
  // at all because another option follows.
  ArgWords w{"cvrqueue", "-Suser", "-S", "total", "-S", "-l"};
  CvGetOpt opts(w.argc(), w.argv(), kQueueFirst);
  EXPECT_EQ(' ', opts.current_opt);
  char c = 0;
  ASSERT_EQ('S', opts.next(&c));
  EXPECT_STREQ("user", opts.value());
  EXPECT_EQ(1, opts.concat_arg);
  ASSERT_EQ('S', opts.next(&c));
  EXPECT_STREQ("total", opts.value());
  EXPECT_EQ(0, opts.concat_arg);
  ASSERT_EQ('S', opts.next(&c));
  EXPECT_EQ(nullptr, opts.value());
  EXPECT_EQ(nullptr, opts.list());
  ASSERT_EQ('l', opts.next(&c));
  EXPECT_EQ('l', opts.current_opt);
  EXPECT_EQ(-1, opts.next(&c));
  // Asking again past the end still answers -1, and a null letter pointer is accepted.
  EXPECT_EQ(-1, opts.next(nullptr));
}

TEST(CvGetOptTest, ListsSurviveForTheReaders) {
  ArgWords w{"cvrqueue", "-h", "node1.x", "node2.x", "-j", "h.12.3"};
  CvGetOpt opts(w.argc(), w.argv(), kQueueSecond);
  char c = 0;
  ASSERT_EQ('h', opts.next(&c));
  char** list = opts.list();
  // The readers get the address of this copy, so list still holds the start of the array for
  // freelist, whatever they do to the cursor.
  char** cursor = list;
  int n = 0;
  char** hosts = GetHosts2(&cursor, &n);
  opts.freelist(&list);
  EXPECT_EQ(nullptr, list);
  // Compared after the option's own list was released, so the host names must not point into it.
  EXPECT_EQ((std::vector<std::string>{"node1.x", "node2.x"}), texts_of(hosts));
  free_string_list(hosts);

  ASSERT_EQ('j', opts.next(&c));
  list = opts.list();
  cursor = list;
  PROC_ID* ids = nullptr;
  ASSERT_EQ(1, GetProcs2(&cursor, &ids, &n));
  opts.freelist(&list);
  ASSERT_EQ(1, n);
  // From "h.12.3": the host part is dropped, 12 is the cluster and 3 the proc.
  EXPECT_EQ(12, ids[0].cluster);
  EXPECT_EQ(3, ids[0].proc);
  FreeProcList(ids);
  opts.freelist(nullptr);
}

// A valid string has distinct letters, each with at most one complete modifier. The refused rows
// include a doubled ':', a '!' with nothing or a letter after it, a modifier with no letter before
// it, a repeated letter, and '@', which next() reports for bare words.
TEST(CvGetOptTest, OptionListCheck) {
  struct Case {
    const char* optlist;
    int valid;
  } cases[] = {
      {kQueueFirst, 1}, {kQueueSecond, 1}, {"", 1},    {"ab:c^d!%", 1}, {"a::", 0}, {"a!", 0},
      {"a!x", 0},       {":a", 0},         {"aba", 0}, {"a@", 0},       {"-a", 0},  {nullptr, 0},
  };
  for (const Case& c : cases) {
    ArgWords w{"cmd"};
    CvGetOpt opts(w.argc(), w.argv(), c.optlist);
    EXPECT_EQ(c.valid, opts.check_valid_optlist()) << (c.optlist ? c.optlist : "(null)");
  }
  ArgWords w{"cmd"};
  CvGetOpt opts(w.argc(), w.argv(), kQueueSecond);
  // The answer is the letter's kind: a blank for a flag, the modifier for a list, '%' for "!%",
  // and 0 for a letter that is not listed. A modifier such as '^' is itself no option.
  EXPECT_EQ(' ', opts.check_option('D'));
  EXPECT_EQ('^', opts.check_option('X'));
  EXPECT_EQ('%', opts.check_option('f'));
  EXPECT_EQ(0, opts.check_option('q'));
  EXPECT_EQ(0, opts.check_option('^'));
}

}  // namespace
