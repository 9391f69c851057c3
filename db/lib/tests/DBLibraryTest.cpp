/*
 * Tests loading and unloading of the ODBC driver manager through DBLibrary, including the fallback
 * to a versioned file name and the refusal of unfit libraries. The loaded state is shared by the
 * whole process, so the tests call release() before they try init().
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base_class/DBLibrary.h"
#include "util/testing/CaptureLog.h"

namespace {

// Where the versioned driver manager really lives, found through the loader.
std::string versionedPath() {
  void* h = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!h) return "";
  Dl_info info{};
  void* sym = dlsym(h, "SQLAllocHandle");
  // The name belongs to the loader's data for the library, so it is copied into a string before
  // dlclose(). Any failed step gives an empty path.
  std::string path = sym && dladdr(sym, &info) && info.dli_fname ? info.dli_fname : "";
  dlclose(h);
  return path;
}

TEST(DBLibraryTest, LoadsTheDriverManagerAndReleasesIt) {
  ASSERT_TRUE(DBLibrary::release());
  EXPECT_TRUE(DBLibrary::init("libodbc.so"));
  EXPECT_TRUE(DBLibrary::isLoaded());
  EXPECT_TRUE(DBLibrary::init("libodbc.so"));  // already loaded
  EXPECT_TRUE(DBLibrary::release());
  EXPECT_FALSE(DBLibrary::isLoaded());
}

TEST(DBLibraryTest, FallsBackToTheVersionedNameWhenTheUnversionedOneIsAbsent) {
  std::string real = versionedPath();
  ASSERT_FALSE(real.empty());
  // mkdtemp() replaces the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/cvrdblibXXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The directory holds just the versioned name, so the libodbc.so requested below does not exist
  // there.
  ASSERT_EQ(symlink(real.c_str(), (dir + "/libodbc.so.2").c_str()), 0);
  ASSERT_TRUE(DBLibrary::release());
  EXPECT_TRUE(DBLibrary::init((dir + "/libodbc.so").c_str()));
  EXPECT_TRUE(DBLibrary::release());
  unlink((dir + "/libodbc.so.2").c_str());
  rmdir(dir.c_str());
}

TEST(DBLibraryTest, MissingOrUnfitLibrariesAreRefusedWithAReason) {
  struct Case {
    const char* name;
    const char* logged;
  } cases[] = {
      {"libcorva-no-such-odbc.so", "Cannot load the ODBC driver manager libcorva-no-such-odbc.so"},
      {"libm.so.6", "libm.so.6 is not a usable ODBC driver manager: it has no SQLAllocHandle"},
  };
  ASSERT_TRUE(DBLibrary::release());
  // The first library cannot be found; the second loads but lacks the ODBC entry points, and must
  // not count as loaded afterwards.
  for (const Case& c : cases) {
    CaptureLog log(0);
    EXPECT_FALSE(DBLibrary::init(c.name)) << c.name;
    EXPECT_FALSE(DBLibrary::isLoaded()) << c.name;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}

}  // namespace
