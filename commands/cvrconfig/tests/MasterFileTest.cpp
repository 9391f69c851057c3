// The master configuration file edits of the initialisation: which lines
// are commented out, and the replacement by rename.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "MasterFile.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

TEST(MasterFileTest, OnlyLinesSettingTheKeyAreCommentedOut) {
  struct Case {
    const char* key;
    const char* text;
    const char* want;
  } cases[] = {
      {"CorvaDB",
       "# CorvaDB names the database\n  #CorvaDB = old\nCorvaDB = a\n corvadb=b\nCorvaUserid = corva\n",
       "# CorvaDB names the database\n  #CorvaDB = old\n#CorvaDB = a\n# corvadb=b\nCorvaUserid = corva\n"},
      // A value or a longer key that mentions the key is no line setting it.
      {"CorvaDB", "CorvaConfig = /etc/corvadb.cfg\nCorvaDBX = 1\nNotes = CorvaDB = x\n",
       "CorvaConfig = /etc/corvadb.cfg\nCorvaDBX = 1\nNotes = CorvaDB = x\n"},
      {"CorvaConfig",
       "CorvaConfig = /x/c.cfg\nCorvaConfigShmKey = 1234\ncorvaconfigshmkey = 5\nCORVACONFIG=/y\n",
       "#CorvaConfig = /x/c.cfg\nCorvaConfigShmKey = 1234\ncorvaconfigshmkey = 5\n#CORVACONFIG=/y\n"},
      {"CorvaDB", "\n\nCorvaDB = a", "\n\n#CorvaDB = a\n"},
      {"CorvaDB", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(master_file::comment_out(c.text, c.key), c.want) << c.text;
}

TEST(MasterFileTest, ValueIsTheOneTheProgramsRead) {
  TempDir dir("cvrcfgmaster");
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.file("Corva.cfg"))
      << "#CorvaDB = old\ncorvadb = lower\nCorvaDB = first\nCorvaDB =  last  \n";
  std::string v;
  ASSERT_TRUE(master_file::value(dir.file("Corva.cfg"), "CorvaDB", &v));
  EXPECT_EQ(v, "last");
  EXPECT_FALSE(master_file::value(dir.file("Corva.cfg"), "CorvaConfig", &v));
  EXPECT_FALSE(master_file::value(dir.file("missing"), "CorvaDB", &v));
}

TEST(MasterFileTest, ReplaceRenamesANewFileOverTheOldOne) {
  TempDir dir("cvrcfgmaster");
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.file("Corva.cfg");
  std::ofstream(path) << "CorvaDB = a\n";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // A reader that holds the old file keeps reading the old text.
  std::ifstream held(path);
  ASSERT_TRUE(master_file::replace(path, "CorvaDB = b\n", 0640));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path), "CorvaDB = b\n");
  std::string old;
  std::getline(held, old);
  EXPECT_EQ(old, "CorvaDB = a");
  // Nothing is left beside it, and a directory that cannot take the new
  // file leaves the old one alone.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{"Corva.cfg"});
  EXPECT_FALSE(master_file::replace(dir.file("gone/Corva.cfg"), "x\n", 0644));
  EXPECT_EQ(read_file(path), "CorvaDB = b\n");
}

TEST(MasterFileTest, ALinkedMasterFileStaysALink) {
  TempDir dir("cvrcfgmaster");
  ASSERT_FALSE(dir.path().empty());
  std::string target = dir.file("real.cfg");
  std::string link = dir.file("Corva.cfg");
  std::ofstream(target) << "CorvaDB = a\n";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(master_file::replace(link, "CorvaDB = b\n", 0600));
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(target), "CorvaDB = b\n");
  EXPECT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
