#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base_class/DBConnection.h"
#include "base_class/OdbcIniFiles.h"
#include "base_class/RootOnlyFile.h"
#include "dbconfig/CfgLocData.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

namespace {

constexpr const char* kPassword = "Pw-3k#r=z";
constexpr uid_t kOtherUid = 65534;  // nobody's; any uid but root's works

// Writes path with text, then gives it mode and owner.
void put(const std::string& path, const std::string& text, mode_t mode, uid_t owner = 0) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

// Sets the ODBC variables for one case and puts the test process's back.
class OdbcVariables {
 public:
  OdbcVariables() {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      saved_.push_back(v ? v : "");
      had_.push_back(v != nullptr);
    }
  }
  ~OdbcVariables() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (had_[i])
        setenv(kNames[i], saved_[i].c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  void set(const char* name, const std::string& value) {
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"ODBCINI", "ODBCSYSINI", "ODBCINSTINI"};
  std::vector<std::string> saved_;
  std::vector<bool> had_;
};

// The ownership cases need root; so does the ODBC check, which a user's
// own process skips.
class RootOnlyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the owner cases need root";
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  void TearDown() override { cfglocData.clear(); }

  TempDir dir_{"cvrrootonly"};
};

TEST_F(RootOnlyFileTest, LocationFileIsReadOnlyWhenNobodyElseCanChangeItOrReadItsPassword) {
  const std::string with_password =
      std::string("type = pg\ndsn = corvadb\nuser = batch\npassword = ") + kPassword + "\n";
  const std::string without_password = "type = pg\ndsn = corvadb\nuser = batch\n";
  struct Case {
    const char* name;
    const std::string& text;
    mode_t mode;
    uid_t owner;
    bool linked;          // read through a link to the file in a directory of its own,
    mode_t dir_mode;      // of this mode
    uid_t dir_owner;      // and owner
    const char* refusal;  // null: read
  } cases[] = {
      {"root_0600_password", with_password, 0600, 0, false, 0, 0, nullptr},
      {"root_0644_no_password", without_password, 0644, 0, false, 0, 0, nullptr},
      {"root_0644_password", with_password, 0644, 0, false, 0, 0, "holds a password and can be read"},
      {"root_0640_password", with_password, 0640, 0, false, 0, 0, "holds a password and can be read"},
      {"group_writable", without_password, 0664, 0, false, 0, 0, "can be written by its group or others"},
      {"other_writable", with_password, 0602, 0, false, 0, 0, "can be written by its group or others"},
      {"other_owner", with_password, 0600, kOtherUid, false, 0, 0, "is owned by uid 65534"},
      {"link_to_fit_file", with_password, 0600, 0, true, 0755, 0, nullptr},
      {"link_to_open_file", without_password, 0666, 0, true, 0755, 0,
       "can be written by its group or others"},
      {"in_writable_directory", with_password, 0600, 0, true, 0777, 0, "which its group or others can write"},
      {"in_others_directory", with_password, 0600, 0, true, 0700, kOtherUid, "which is owned by uid 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string read_path = dir_.file(c.name);
    if (c.linked) {
      // The file lives in a directory of its own; the path read is a link
      // to it from the test's directory.
      std::string sub = dir_.file(std::string(c.name) + ".d");
      ASSERT_EQ(mkdir(sub.c_str(), c.dir_mode), 0);
      ASSERT_EQ(chmod(sub.c_str(), c.dir_mode), 0);
      put(sub + "/cfgloc", c.text, c.mode, c.owner);
      ASSERT_EQ(chown(sub.c_str(), c.dir_owner, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(symlink((sub + "/cfgloc").c_str(), read_path.c_str()), 0);
    } else {
      put(read_path, c.text, c.mode, c.owner);
    }
    cfglocData.clear();
    CaptureLog log(D_FULLDEBUG);
    int rc = get_cfglocData(read_path.c_str());
    std::string text = log.text();
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    if (!c.refusal) {
      EXPECT_EQ(rc, 0) << text;
      EXPECT_STREQ(cfglocData.dsn.c_str(), "corvadb");
      continue;
    }
    EXPECT_EQ(rc, -1) << text;
    EXPECT_FALSE(cfglocData.isRead()) << "a refused file fills nothing";
    EXPECT_NE(text.find("The database location file " + read_path + " is not used: it "), std::string::npos)
        << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
  }
}

TEST_F(RootOnlyFileTest, LocationFileThatIsNoRegularFileIsRefused) {
  std::string sub = dir_.file("a_directory");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(get_cfglocData(sub.c_str()), -1);
  EXPECT_NE(log.text().find("is not a regular file"), std::string::npos) << log.text();
}

TEST_F(RootOnlyFileTest, OdbcFilesThatOthersCanChangeStopTheConnection) {
  struct Case {
    const char* name;
    mode_t dir_mode;
    mode_t odbc_ini;      // 0: the file is missing
    mode_t odbcinst_ini;  // 0: the file is missing
    uid_t owner;          // of odbc.ini
    mode_t link_dir;      // not 0: odbcinst.ini is a link to the file in a directory of this mode
    const char* refused;  // the file named in the refusal; null: trusted
    const char* why;
  } cases[] = {
      {"fit", 0755, 0644, 0644, 0, 0, nullptr, nullptr},
      {"root_only", 0700, 0600, 0600, 0, 0, nullptr, nullptr},
      {"no_files", 0755, 0, 0, 0, 0, nullptr, nullptr},
      {"driver_file_writable_by_others", 0755, 0644, 0646, 0, 0, "odbcinst.ini", "can be written by"},
      {"driver_file_writable_by_group", 0755, 0644, 0664, 0, 0, "odbcinst.ini", "can be written by"},
      {"source_file_of_another_user", 0755, 0600, 0644, kOtherUid, 0, "odbc.ini", "is owned by uid 65534"},
      {"writable_directory", 0777, 0644, 0644, 0, 0, "odbc.ini", "which its group or others can write"},
      {"sticky_directory", 01777, 0644, 0644, 0, 0, nullptr, nullptr},
      {"missing_in_sticky_directory", 01777, 0644, 0, 0, 0, "odbcinst.ini", "which its group or others"},
      // As /etc/odbcinst.ini often is: a link to a file of root's elsewhere.
      {"driver_file_linked_to_a_root_file", 0755, 0644, 0644, 0, 0755, nullptr, nullptr},
      {"driver_file_linked_into_a_writable_directory", 0755, 0644, 0644, 0, 0777, "odbcinst.ini",
       "which its group or others can write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sys = dir_.file(c.name);
    ASSERT_EQ(mkdir(sys.c_str(), c.dir_mode), 0);
    ASSERT_EQ(chmod(sys.c_str(), c.dir_mode), 0);
    if (c.odbc_ini) put(sys + "/odbc.ini", "", c.odbc_ini, c.owner);
    std::string inst = sys + "/odbcinst.ini";
    if (c.link_dir) {
      std::string target_dir = sys + ".drivers";
      ASSERT_EQ(mkdir(target_dir.c_str(), c.link_dir), 0);
      ASSERT_EQ(chmod(target_dir.c_str(), c.link_dir), 0);
      ASSERT_EQ(symlink((target_dir + "/odbcinst.ini").c_str(), inst.c_str()), 0);
      inst = target_dir + "/odbcinst.ini";
    }
    if (c.odbcinst_ini) put(inst, "[D]\nDriver=/nowhere/lib.so\n", c.odbcinst_ini);
    put(dir_.file("user.ini"), "", 0600);
    OdbcVariables vars;
    vars.set("ODBCSYSINI", sys);
    vars.set("ODBCINI", dir_.file("user.ini"));
    vars.set("ODBCINSTINI", "");
    EXPECT_EQ(OdbcIniFiles::paths(),
              (std::vector<std::string>{dir_.file("user.ini"), sys + "/odbc.ini", sys + "/odbcinst.ini"}));
    CaptureLog log(D_ALWAYS);
    std::string refused;
    bool trusted = OdbcIniFiles::trusted(&refused);
    if (!c.refused) {
      EXPECT_TRUE(trusted) << refused;
      continue;
    }
    EXPECT_FALSE(trusted);
    std::string file = sys + "/" + c.refused;
    EXPECT_NE(refused.find("the ODBC file " + file + " "), std::string::npos) << refused;
    EXPECT_NE(refused.find(c.why), std::string::npos) << refused;
    EXPECT_NE(log.text().find("No database connection is opened: " + refused), std::string::npos)
        << log.text();
    // The connection is refused before the driver manager reads anything.
    DBConnection conn;
    EXPECT_EQ(conn.connect("corva_sqlite", "corva", kPassword), SQL_ERROR);
    EXPECT_FALSE(conn.isConnected());
    EXPECT_STREQ(conn.lastError(), refused.c_str());
  }
}

TEST_F(RootOnlyFileTest, UserFileAndDriverFileNameFollowTheirVariables) {
  put(dir_.file("user.ini"), "", 0666);
  put(dir_.file("fit.ini"), "", 0644);
  put(dir_.file("drivers.ini"), "", 0646);
  put(dir_.file("odbcinst.ini"), "", 0644);
  struct Case {
    const char* name;
    const char* user;     // ODBCINI, relative to the test's directory
    const char* inst;     // ODBCINSTINI
    const char* refused;  // the file named in the refusal; null: see why
    const char* why;
  } cases[] = {
      {"user_file_writable_by_others", "user.ini", "", "user.ini", nullptr},
      {"driver_file_named_by_variable", "fit.ini", "drivers.ini", "drivers.ini", nullptr},
      // A path would not name a file of the system directory.
      {"driver_file_name_holding_a_path", "fit.ini", "/tmp/odbcinst.ini", nullptr,
       "the variable ODBCINSTINI names a path"},
      {"driver_file_name_holding_a_subdirectory", "fit.ini", "sub/odbcinst.ini", nullptr,
       "the variable ODBCINSTINI names a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OdbcVariables vars;
    vars.set("ODBCSYSINI", dir_.path());
    vars.set("ODBCINI", dir_.file(c.user));
    vars.set("ODBCINSTINI", c.inst);
    std::string refused;
    CaptureLog log(D_ALWAYS);
    EXPECT_FALSE(OdbcIniFiles::trusted(&refused));
    if (c.refused)
      EXPECT_NE(refused.find("the ODBC file " + dir_.file(c.refused) + " "), std::string::npos) << refused;
    else
      EXPECT_NE(refused.find(c.why), std::string::npos) << refused;
  }
}

// Without ODBCINI the driver manager may take the user file from the
// account's home or from $HOME: both are checked.
TEST_F(RootOnlyFileTest, UserFileInHomeIsCheckedWhereverHomePoints) {
  std::string home = dir_.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  put(home + "/.odbc.ini", "", 0666);
  std::string sys = dir_.file("sys");
  ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
  OdbcVariables vars;
  vars.set("ODBCINI", "");
  vars.set("ODBCSYSINI", sys);
  vars.set("ODBCINSTINI", "");
  const char* old_home = getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  std::vector<std::string> files = OdbcIniFiles::paths();
  std::string refused;
  bool trusted;
  {
    CaptureLog log(D_ALWAYS);
    trusted = OdbcIniFiles::trusted(&refused);
  }
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  struct passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(files, (std::vector<std::string>{std::string(root->pw_dir) + "/.odbc.ini", home + "/.odbc.ini",
                                             sys + "/odbc.ini", sys + "/odbcinst.ini"}));
  EXPECT_FALSE(trusted) << "the file in $HOME can be written by others";
}

// Every directory on the way to a file counts, links included, not only the
// last: anyone who can change one of them can swap the file in later.
TEST_F(RootOnlyFileTest, PathToAFileIsJudgedDirectoryByDirectory) {
  // Makes dir (relative to the test's directory) with mode and owner.
  auto dir = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    std::string p = dir_.file(name);
    ASSERT_EQ(mkdir(p.c_str(), mode), 0) << p;
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
    ASSERT_EQ(chown(p.c_str(), owner, static_cast<gid_t>(-1)), 0) << p;
  };
  auto link = [&](const std::string& target, const std::string& name, uid_t owner = 0) {
    std::string p = dir_.file(name);
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
    ASSERT_EQ(lchown(p.c_str(), owner, static_cast<gid_t>(-1)), 0) << p;
  };
  dir("real", 0755);
  put(dir_.file("real/odbc.ini"), "", 0644);
  dir("others", 0755, kOtherUid);
  dir("others/mine", 0755);
  put(dir_.file("others/mine/odbc.ini"), "", 0644);
  dir("open", 0777);
  dir("open/mine", 0755);
  put(dir_.file("open/mine/odbc.ini"), "", 0644);
  dir("sticky", 01777);
  dir("sticky/mine", 0755);
  put(dir_.file("sticky/mine/odbc.ini"), "", 0644);
  link(dir_.file("real"), "sticky/roots_link");
  link(dir_.file("real"), "sticky/others_link", kOtherUid);
  link(dir_.file("real"), "others/link");
  link(dir_.file("real"), "to_real");
  link("../real", "sticky/up_link");
  struct Case {
    const char* name;
    std::string path;
    const char* refusal;  // null: fit
  } cases[] = {
      {"fit", dir_.file("real/odbc.ini"), nullptr},
      {"under_a_directory_of_another_user", dir_.file("others/mine/odbc.ini"), "which is owned by uid 65534"},
      {"under_a_writable_directory", dir_.file("open/mine/odbc.ini"), "which its group or others can write"},
      {"under_a_sticky_directory_in_roots_directory", dir_.file("sticky/mine/odbc.ini"), nullptr},
      {"through_roots_link_in_a_sticky_directory", dir_.file("sticky/roots_link/odbc.ini"), nullptr},
      {"through_anothers_link_in_a_sticky_directory", dir_.file("sticky/others_link/odbc.ini"),
       "which its group or others can write"},
      {"through_a_link_in_a_directory_of_another_user", dir_.file("others/link/odbc.ini"),
       "which is owned by uid 65534"},
      {"through_a_link_to_a_fit_directory", dir_.file("to_real/odbc.ini"), nullptr},
      {"through_a_relative_link", dir_.file("sticky/up_link/odbc.ini"), nullptr},
      {"through_dot_dot", dir_.file("open/../real/./odbc.ini"), nullptr},
      {"missing_in_a_fit_directory", dir_.file("real/missing/odbc.ini"), nullptr},
      {"missing_in_a_writable_directory", dir_.file("open/missing/odbc.ini"),
       "which its group or others can write"},
      {"missing_under_a_directory_of_another_user", dir_.file("others/mine/missing.ini"),
       "which is owned by uid 65534"},
      // /etc is root's, mode 0755.
      {"missing_in_etc", "/etc/cvr-no-such-odbc.ini", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    bool fit = RootOnlyFile::fitOrAbsent(c.path.c_str(), &why);
    if (!c.refusal) {
      EXPECT_TRUE(fit) << why;
    } else {
      EXPECT_FALSE(fit);
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
    // A file read through that path is judged the same way.
    int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string read_why;
    EXPECT_EQ(RootOnlyFile::fit(fd, c.path.c_str(), false, &read_why), fit) << read_why;
    EXPECT_EQ(read_why, why);
    close(fd);
  }
}

// Runs fn in a child with the user ids r, e and s; answers fn's exit code,
// or -1 when the child could not be run.
int inChild(uid_t r, uid_t e, uid_t s, const std::function<int()>& fn) {
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setresuid(r, e, s) != 0) _exit(100);
    _exit(fn());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user's own process is no risk to that user: the check is for processes
// with root rights, also those that hold them only as the real or saved
// user id and could take them back.
TEST_F(RootOnlyFileTest, ProcessOfAnotherUserSkipsTheOdbcCheck) {
  std::string sys = dir_.file("open");
  ASSERT_EQ(mkdir(sys.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sys.c_str(), 0777), 0);
  put(sys + "/odbcinst.ini", "", 0666);
  OdbcVariables vars;
  vars.set("ODBCSYSINI", sys);
  {
    CaptureLog log(D_ALWAYS);
    ASSERT_FALSE(OdbcIniFiles::trusted());
  }
  struct Case {
    const char* name;
    uid_t r, e, s;
    bool trusted;
  } cases[] = {
      {"another_user_only", kOtherUid, kOtherUid, kOtherUid, true},
      {"saved_root", kOtherUid, kOtherUid, 0, false},
      {"real_root", 0, kOtherUid, kOtherUid, false},
      {"root_lent_to_another_user", 0, kOtherUid, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inChild(c.r, c.e, c.s, [] { return OdbcIniFiles::trusted() ? 0 : 1; }), c.trusted ? 0 : 1);
  }
}

// A program run by another user with root's rights (a set-user-id copy)
// reads no ODBC file of its caller's: not the one in the caller's home,
// not one the caller's variables name, only root's system files.
TEST_F(RootOnlyFileTest, RunWithAnotherUsersRightsReadsOnlyTheSystemFiles) {
  // The caller's own home with its own user file: fine for the caller,
  // never for root.
  std::string home = dir_.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), kOtherUid, static_cast<gid_t>(-1)), 0);
  put(home + "/.odbc.ini", "", 0644, kOtherUid);
  const std::string inst = std::string(OdbcIniFiles::kSystemDir) + "/odbcinst.ini";
  std::string why;
  const bool system_fit = RootOnlyFile::fitOrAbsent(OdbcIniFiles::kSystemFile, &why) &&
                          RootOnlyFile::fitOrAbsent(inst.c_str(), &why);
  OdbcVariables vars;
  int rc = inChild(kOtherUid, 0, 0, [&] {
    setenv("HOME", home.c_str(), 1);
    unsetenv("ODBCINI");
    unsetenv("ODBCSYSINI");
    unsetenv("ODBCINSTINI");
    std::string refused;
    // Left to itself the driver manager would read the caller's file.
    if (OdbcIniFiles::trusted(&refused) ||
        refused.find("ODBCINI must name /etc/odbc.ini") == std::string::npos)
      return 10;
    setenv("ODBCINI", OdbcIniFiles::kSystemFile, 1);
    setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    if (OdbcIniFiles::trusted(&refused) || refused.find("the variable ODBCSYSINI") == std::string::npos)
      return 11;
    OdbcIniFiles::useSystemFiles();
    const char* ini = getenv("ODBCINI");
    if (!ini || std::string(ini) != OdbcIniFiles::kSystemFile || getenv("ODBCSYSINI") ||
        getenv("ODBCINSTINI"))
      return 12;
    if (OdbcIniFiles::paths() != std::vector<std::string>{OdbcIniFiles::kSystemFile, inst}) return 13;
    refused.clear();
    if (OdbcIniFiles::trusted(&refused) != system_fit) return 14;
    if (refused.find(home) != std::string::npos) return 15;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "10: the caller's user file was not refused, 11: the caller's ODBCSYSINI was not "
                      "refused, 12: the variables were not set to the system files, 13: other files than "
                      "the system's, 14: not judged by the system files, 15: the caller's home was examined";
}

}  // namespace
