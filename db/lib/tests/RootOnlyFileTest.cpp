#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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
    const char* refused;  // the file named in the refusal; null: trusted
    const char* why;
  } cases[] = {
      {"fit", 0755, 0644, 0644, 0, nullptr, nullptr},
      {"root_only", 0700, 0600, 0600, 0, nullptr, nullptr},
      {"no_files", 0755, 0, 0, 0, nullptr, nullptr},
      {"driver_file_writable_by_others", 0755, 0644, 0646, 0, "odbcinst.ini", "can be written by"},
      {"driver_file_writable_by_group", 0755, 0644, 0664, 0, "odbcinst.ini", "can be written by"},
      {"source_file_of_another_user", 0755, 0600, 0644, kOtherUid, "odbc.ini", "is owned by uid 65534"},
      {"writable_directory", 0777, 0644, 0644, 0, "odbc.ini", "which its group or others can write"},
      {"sticky_directory", 01777, 0644, 0644, 0, nullptr, nullptr},
      {"missing_in_sticky_directory", 01777, 0644, 0, 0, "odbcinst.ini", "which its group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sys = dir_.file(c.name);
    ASSERT_EQ(mkdir(sys.c_str(), c.dir_mode), 0);
    ASSERT_EQ(chmod(sys.c_str(), c.dir_mode), 0);
    if (c.odbc_ini) put(sys + "/odbc.ini", "", c.odbc_ini, c.owner);
    if (c.odbcinst_ini) put(sys + "/odbcinst.ini", "[D]\nDriver=/nowhere/lib.so\n", c.odbcinst_ini);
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
  put(dir_.file("drivers.ini"), "", 0646);
  put(dir_.file("odbcinst.ini"), "", 0644);
  struct Case {
    const char* name;
    const char* user;  // ODBCINI, relative to the test's directory
    const char* inst;  // ODBCINSTINI
    const char* refused;
  } cases[] = {
      {"user_file_writable_by_others", "user.ini", "", "user.ini"},
      {"driver_file_named_by_variable", "", "drivers.ini", "drivers.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OdbcVariables vars;
    vars.set("ODBCSYSINI", dir_.path());
    vars.set("ODBCINI", *c.user ? dir_.file(c.user) : std::string());
    vars.set("ODBCINSTINI", c.inst);
    std::string refused;
    CaptureLog log(D_ALWAYS);
    EXPECT_FALSE(OdbcIniFiles::trusted(&refused));
    EXPECT_NE(refused.find("the ODBC file " + dir_.file(c.refused) + " "), std::string::npos) << refused;
  }
}

// A user's own process is no risk to that user: the check is root's alone.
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
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setresuid(kOtherUid, kOtherUid, kOtherUid) != 0) _exit(2);
    _exit(OdbcIniFiles::trusted() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
