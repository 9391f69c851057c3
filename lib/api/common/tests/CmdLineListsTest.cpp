/*
 * Exercises the readers that turn command-line words into lists of strings, hosts or job ids, or
 * into a query level, and also the non-ASCII check and the central manager record file. Reader
 * tests build a writable word array with ArgWords, pass the address of a cursor into it, and check
 * the result together with the word the cursor stopped on. The fixture sets the local host name
 * because short host names take their domain from it, and job ids without a host take all of it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/common/CmdLineLists.h"
#include "api/common/tests/ArgWords.h"
#include "net/LocalHost.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

using Words = std::vector<std::string>;

class CmdLineListsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_local_host_name("here.example.com"); }
  void TearDown() override { set_local_host_name(nullptr); }
};

// Each reader, started on word `start`, gives the list and leaves the cursor
// on the first word it did not consume.
TEST_F(CmdLineListsTest, WordReadersStopAtTheNextOption) {
  // null_result is needed because texts_of gives an empty vector both for a null list and for an
  // empty one. No word left gives null; an option word standing next gives a list with no entries.
  // A lone "-" also stops the reader, so "a", "-", "b" yields only "a".
  struct Case {
    Words argv;
    int start;
    bool null_result;
    Words want;
    int cursor_after;
  } cases[] = {
      {{"cmd", "-u", "ann", "bob", "-l"}, 2, false, {"ann", "bob"}, 4},
      {{"cmd", "-u", "ann"}, 2, false, {"ann"}, 3},
      {{"cmd", "-u"}, 2, true, {}, 2},              // option last on the line
      {{"cmd", "-u", "-l", "x"}, 2, false, {}, 2},  // next word is an option
      {{"cmd", "-u", "a", "-", "b"}, 2, false, {"a"}, 3},
  };
  for (const Case& c : cases) {
    // Form 0 is the reader that also reports a count, form 1 the one that does not. Both must
    // agree on the list and the cursor.
    for (int form = 0; form < 2; ++form) {
      ArgWords w(c.argv);
      char** cursor = w.argv() + c.start;
      // Starting at -1 catches a reader that leaves the count unwritten, even in the rows that
      // expect 0.
      int n = -1;
      char** got = form == 0 ? GetStrings2(&cursor, &n) : GetStrings(&cursor);
      EXPECT_EQ(c.null_result, got == nullptr) << c.argv[c.start - 1] << " form " << form;
      EXPECT_EQ(c.want, texts_of(got));
      if (form == 0) {
        EXPECT_EQ(static_cast<int>(c.want.size()), n);
      }
      EXPECT_EQ(c.cursor_after, w.index_of(cursor));
      free_string_list(got);
    }
  }
}

TEST_F(CmdLineListsTest, WordReadersGrowPastTheFirst128) {
  // 127, 128 and 129 lie around the first size, 161 and 300 well past it. For 300 words the last
  // must be "u299" and the cursor must stand on "-l", so growth may neither drop nor reorder a
  // word.
  for (int count : {127, 128, 129, 161, 300}) {
    Words words{"-u"};
    for (int i = 0; i < count; ++i) words.push_back("u" + std::to_string(i));
    words.push_back("-l");
    ArgWords w(words);
    char** cursor = w.argv() + 1;
    int n = 0;
    char** got = GetStrings2(&cursor, &n);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(count, n);
    Words t = texts_of(got);
    ASSERT_EQ(static_cast<size_t>(count), t.size());
    EXPECT_EQ("u" + std::to_string(count - 1), t.back());
    EXPECT_STREQ("-l", *cursor);
    free_string_list(got);
  }
}

TEST_F(CmdLineListsTest, HostReadersNormaliseNames) {
  // Only a bare name gets the local domain. A name with its own domain, an address and "localhost"
  // stay as typed.
  struct Case {
    const char* word;
    const char* adjusted;
  } cases[] = {
      {"node1", "node1.example.com"},
      {"node1.other.org", "node1.other.org"},
      {"127.0.0.2", "127.0.0.2"},
      {"localhost", "localhost"},
  };
  for (const Case& c : cases) {
    {
      ArgWords w{"-h", c.word};
      char** cursor = w.argv() + 1;
      int n = 0;
      char** got = GetHosts2(&cursor, &n);
      EXPECT_EQ(Words{c.adjusted}, texts_of(got));
      EXPECT_EQ(1, n);
      free_string_list(got);
    }
    // GetHosts adjusts names only when append is set; with 0 the words come back as typed.
    // GetHosts2 has no such switch and adjusts them.
    for (int append : {0, 1}) {
      ArgWords w{"-h", c.word};
      char** cursor = w.argv() + 1;
      char** got = GetHosts(&cursor, append);
      EXPECT_EQ(Words{append ? c.adjusted : c.word}, texts_of(got));
      free_string_list(got);
    }
  }
  // A local name without a domain, or an address, adds nothing.
  for (const char* local : {"here", "10.1.2.3"}) {
    set_local_host_name(local);
    string name("node1");
    adjustHostName(name);
    EXPECT_STREQ("node1", name.c_str()) << local;
  }
}

struct Id {
  int cluster;
  int proc;
  std::string host;
  bool operator==(const Id& o) const { return cluster == o.cluster && proc == o.proc && host == o.host; }
};

std::vector<Id> ids_of(PROC_ID* list) {
  std::vector<Id> out;
  // A cluster number of 0 ends the list, so no real id may have it. A null list reads as empty.
  for (PROC_ID* p = list; p && p->cluster != 0; ++p) out.push_back({p->cluster, p->proc, p->from_host});
  return out;
}

TEST_F(CmdLineListsTest, GetProcs2ReadsIdsUpToTheNextOption) {
  // An id without a step gets proc -1, and text from '@' on is cut off. One bad word fails the
  // whole call: after "h.12", "bad.x" no list comes back, not even the valid first id, and the
  // cursor stays on the bad word.
  struct Case {
    Words argv;
    int ok;
    std::vector<Id> want;
    int cursor_after;
    const char* message;  // part of what is printed, or null
  } cases[] = {
      {{"-j", "h.12.3", "h.13", "-l"}, 1, {{12, 3, "h"}, {13, -1, "h"}}, 3, nullptr},
      {{"-j", "h.12.3@jm1", "14"}, 1, {{12, 3, "h"}, {14, -1, "here.example.com"}}, 3, nullptr},
      {{"-j"}, 1, {}, 1, nullptr},
      {{"-j", "-l"}, 1, {}, 1, nullptr},
      {{"-j", "h.12", "bad.x"},
       0,
       {},
       2,
       "cvrq: 2512-232 The format of character string specified \"bad.x\" is not valid for a Corvane job or "
       "job "
       "step.\n"},
      {{"-j", "@jm"}, 0, {}, 1, "specified \"\" is not valid"},
  };
  // The name set here leads the printed messages, which is why the expected text begins with
  // "cvrq: ".
  set_dprintf_command("cvrq");
  for (const Case& c : cases) {
    CaptureLog log(D_ALWAYS);
    ArgWords w(c.argv);
    char** cursor = w.argv() + 1;
    // Neither starting value is a possible result, so the checks pass only if GetProcs2 writes
    // both outputs, on failure too.
    PROC_ID* list = reinterpret_cast<PROC_ID*>(1);
    int n = -1;
    EXPECT_EQ(c.ok, GetProcs2(&cursor, &list, &n)) << c.argv.size();
    if (c.ok) {
      ASSERT_NE(nullptr, list);
      EXPECT_EQ(c.want, ids_of(list));
      EXPECT_EQ(static_cast<int>(c.want.size()), n);
    } else {
      EXPECT_EQ(nullptr, list);
      EXPECT_EQ(0, n);
    }
    EXPECT_EQ(c.cursor_after, w.index_of(cursor));
    if (c.message) {
      EXPECT_NE(std::string::npos, log.text().find(c.message)) << log.text();
    } else {
      EXPECT_EQ("", log.text());
    }
    FreeProcList(list);
  }
}

TEST_F(CmdLineListsTest, GetProcsReadsEveryRemainingWord) {
  {
    ArgWords w{"h.1", "h.2.0", "h.3"};
    char** cursor = w.argv();
    PROC_ID* list = nullptr;
    ASSERT_EQ(1, GetProcs(&cursor, &list));
    // Step 0 is a real step: "h.2.0" gives proc 0, while "h.1", which names none, gives -1.
    EXPECT_EQ((std::vector<Id>{{1, -1, "h"}, {2, 0, "h"}, {3, -1, "h"}}), ids_of(list));
    FreeProcList(list);
  }
  // No stop at option words and no cut at '@': both fail as ids.
  for (const char* bad : {"-l", "h.4@jm"}) {
    CaptureLog log(D_ALWAYS);
    ArgWords w{"h.1", bad};
    char** cursor = w.argv();
    PROC_ID* list = nullptr;
    EXPECT_EQ(0, GetProcs(&cursor, &list)) << bad;
    EXPECT_EQ(nullptr, list);
    EXPECT_NE(std::string::npos, log.text().find("2512-232")) << bad;
  }
}

TEST_F(CmdLineListsTest, ManyIdsGrowTheList) {
  Words words{"-j"};
  // Numbering starts at 1 because an id with cluster 0 would read as the end of the list.
  for (int i = 1; i <= 150; ++i) words.push_back("h." + std::to_string(i));
  ArgWords w(words);
  char** cursor = w.argv() + 1;
  PROC_ID* list = nullptr;
  int n = 0;
  ASSERT_EQ(1, GetProcs2(&cursor, &list, &n));
  EXPECT_EQ(150, n);
  std::vector<Id> got = ids_of(list);
  ASSERT_EQ(150u, got.size());
  EXPECT_EQ((Id{150, -1, "h"}), got.back());
  FreeProcList(list);
}

TEST_F(CmdLineListsTest, QueryLevelWords) {
  // Words match in either case but only as a whole: "Machine" is accepted, "MACH" and "SUPERS" are
  // not. In the rows with rc 1, want is simply the level set before the call, which must stay
  // unchanged.
  struct Case {
    const char* word;
    int rc;
    QueryLevel want;
  } cases[] = {
      {"CLUSTER", 0, CLUSTER_LEVEL},     {"machine_group", 0, MACHINE_GROUP_LEVEL},
      {"Machine", 0, MACHINE_LEVEL},     {"across_super", 0, ACROSS_SUPER_LEVEL},
      {"SUPER", 0, SUPER_LEVEL},         {"MACH", 1, ACROSS_SUPER_LEVEL},
      {"SUPERS", 1, ACROSS_SUPER_LEVEL}, {"", 1, ACROSS_SUPER_LEVEL},
  };
  for (const Case& c : cases) {
    ArgWords w{c.word};
    char** cursor = w.argv();
    QueryLevel level = ACROSS_SUPER_LEVEL;
    EXPECT_EQ(c.rc, parseQueryLevel(&cursor, level)) << c.word;
    EXPECT_EQ(c.want, level) << c.word;
    EXPECT_EQ(0, w.index_of(cursor)) << "the cursor does not move";

    // The same words are tried through the environment. Only the level is checked here, so an
    // unknown word must show as no change.
    setenv("CORVA_STATUS_LEVEL", c.word, 1);
    level = ACROSS_SUPER_LEVEL;
    initialQueryLevel(level);
    EXPECT_EQ(c.want, level) << c.word;
  }
  unsetenv("CORVA_STATUS_LEVEL");
  QueryLevel level = MACHINE_LEVEL;
  initialQueryLevel(level);
  EXPECT_EQ(MACHINE_LEVEL, level);

  // Three ways of having no word: a cursor on the ending null, no cursor address, and a null
  // cursor. Each gives 1 and leaves the level alone.
  ArgWords none(Words{});
  char** cursor = none.argv();
  EXPECT_EQ(1, parseQueryLevel(&cursor, level));
  EXPECT_EQ(1, parseQueryLevel(nullptr, level));
  char** null_cursor = nullptr;
  EXPECT_EQ(1, parseQueryLevel(&null_cursor, level));
  EXPECT_EQ(MACHINE_LEVEL, level);
}

TEST_F(CmdLineListsTest, CommandLineCheckFindsNonAscii) {
  char name[] = "cvrq";
  // The limit lies above 0x7f, which still passes; a UTF-8 pair and a single high byte both fail.
  struct Case {
    Words argv;
    bool ascii;
  } cases[] = {
      {{"cvrqueue", "-u", "ann", "-f", "%id"}, true},
      {{"cvrqueue", "-u", "J\xc3\xbcrgen"}, false},
      {{"cvrq\xe9ue", "-l"}, false},  // argv[0] counts
      {{"cvrqueue", "\x7f"}, true},
      {{"cvrqueue", "a", "\xff"}, false},
  };
  for (const Case& c : cases) {
    ArgWords w(c.argv);
    int rc = NLS_CommandLineCheck(w.argc(), w.argv(), name);
    if (c.ascii) {
      EXPECT_EQ(0, rc) << c.argv.back();
    } else {
      EXPECT_NE(0, rc) << c.argv.back();
    }
  }
  EXPECT_EQ(0, nls_verify_string(name, nullptr));
}

TEST_F(CmdLineListsTest, CentralManagerRecord) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(nullptr, OpenCmFile(nullptr, "w"));
  EXPECT_EQ(nullptr, ReadCmRec(dir.path().c_str()));

  // With the mask at 0, stat shows the mode the file was really given, not one narrowed by the
  // user's mask. The mask belongs to the whole process, so it is put back straight after the open.
  mode_t old = umask(0);
  FILE* fp = OpenCmFile(dir.path().c_str(), "w");
  umask(old);
  ASSERT_NE(nullptr, fp);
  // The record is longer than the reader takes: of 300 characters, 256 come back.
  std::string text(300, 'c');
  fputs(text.c_str(), fp);
  fclose(fp);
  struct stat st;
  ASSERT_EQ(0, stat((dir.path() + "/Corva_CM").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777u);

  char* rec = ReadCmRec(dir.path().c_str());
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(std::string(256, 'c'), rec);
  free(rec);

  // Opening with "w" empties the file. An empty record reads as "", which keeps it apart from the
  // null given for a missing file.
  fclose(OpenCmFile(dir.path().c_str(), "w"));
  rec = ReadCmRec(dir.path().c_str());
  ASSERT_NE(nullptr, rec);
  EXPECT_STREQ("", rec);
  free(rec);
}

}  // namespace
