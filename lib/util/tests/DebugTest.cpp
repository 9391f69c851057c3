/*
 * Tests the debug print layer: which categories reach the default printer, how messages and error
 * chains are put together, and how log files are opened. Several tests install a CaptureLog, print
 * through dprintfx and compare the text it gathered. The default printer is shared by the whole
 * process, so the tests that replace it directly first take a reference to the old one, and at the
 * end install it again and release that reference.
 */
#include "util/Debug.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "util/CvError.h"
#include "util/Printer.h"
#include "util/testing/CaptureLog.h"

TEST(DebugTest, CategoriesGateOutputAndAlwaysPrints) {
  CaptureLog log(D_XDR);
  dprintfx(D_XDR, "framed %d\n", 1);
  dprintfx(D_LOCKING, "hidden\n");
  dprintfx(D_ALWAYS, "always\n");
  EXPECT_EQ(log.text(), "framed 1\nalways\n");
  EXPECT_TRUE(dprintf_flag_is_set(D_XDR));
  EXPECT_FALSE(dprintf_flag_is_set(D_LOCKING));
  EXPECT_TRUE(dprintf_flag_is_set(D_ALWAYS));
}

// The category test takes no lock; it still answers for the default printer
// of the moment and its categories of the moment, whatever changed them.
TEST(DebugTest, TheCategoryTestFollowsTheDefaultPrinterAndItsCategories) {
  Printer* saved = Printer::refDefPrinter();
  auto* other = new CvPrinter(nullptr, 1);
  // The test's own reference keeps this printer usable before it is installed and after it has
  // been replaced.
  other->get_ref();
  other->set_debug_flags(D_NETWORK);
  // The steps run in order and build on each other. When the categories of other change to D_XDR,
  // mine is still installed, so its D_LOCKING decides; installing other in the next step turns the
  // answers round.
  struct Step {
    const char* what;
    std::function<void(Printer* mine)> change;
    DebugFlags on, off;
  } steps[] = {
      {"no default printer", [](Printer*) { Printer::setDefPrinter(nullptr); }, D_ALWAYS | D_ERROR, D_XDR},
      {"installed with D_XDR", [](Printer* mine) { Printer::setDefPrinter(mine); }, D_XDR, D_LOCKING},
      {"its categories changed", [](Printer* mine) { mine->set_debug_flags(D_LOCKING); }, D_LOCKING, D_XDR},
      {"catalogue form of a category on", [](Printer*) {}, D_CATALOG | D_LOCKING, D_CATALOG | D_XDR},
      {"another printer's categories changed", [other](Printer*) { other->set_debug_flags(D_XDR); }, D_LOCKING,
       D_XDR},
      {"another printer installed", [other](Printer*) { Printer::setDefPrinter(other); }, D_XDR, D_LOCKING},
      {"its categories read from a log's settings",
       [other](Printer*) {
         // The category text replaces the flags set before, so D_XDR, on in the previous step,
         // must be off after this one.
         DaemonLog settings;
         settings._debug_flags = "D_ROUTE";
         ASSERT_EQ(other->initialize(0, settings), 0);
       },
       D_ROUTE, D_XDR},
  };
  auto* mine = new CvPrinter(nullptr, 1);
  mine->get_ref();
  mine->set_debug_flags(D_XDR);
  for (const Step& st : steps) {
    st.change(mine);
    EXPECT_TRUE(dprintf_flag_is_set(st.on)) << st.what;
    EXPECT_FALSE(dprintf_flag_is_set(st.off)) << st.what;
    EXPECT_TRUE(dprintf_flag_is_set(D_ALWAYS)) << st.what;
  }
  // The old default goes back before the test lets go of mine and other, so neither is still
  // installed when its reference is released.
  Printer::setDefPrinter(saved);
  if (saved) saved->rel_ref();
  mine->rel_ref();
  other->rel_ref();
}

TEST(DebugTest, MissingCatalogueFallsBackToPositionalDefaultText) {
  CaptureLog log(D_NETWORK);
  // With no catalogue to read, the message has to come from the default text passed in the call.
  log.printer()->catalog("no-such-catalogue.cat", nullptr, 0);
  dprintfx(D_CATALOG | D_NETWORK, 29, 1, "%1$s: Filter prevented transaction from executing.\n", "Corva_schedd");
  EXPECT_EQ(log.text(), "Corva_schedd: Filter prevented transaction from executing.\n");
  // The arguments are picked by number and not by position in the text: %2$s is "a" and %1$s is
  // "b".
  string buf = dprintfToBuf(0x82, 21, 3, "%2$s then %1$s", "b", "a");
  EXPECT_TRUE(buf == "a then b");
}

TEST(DebugTest, ParseDebugFlagsTakesNamesAndNumbers) {
  // Names match without regard to case, blanks separate the entries, and numbers are or-ed in as
  // raw bits: 64 gives D_XDR. An unknown name adds nothing and doesn't spoil the rest.
  struct Case {
    const char* text;
    DebugFlags want;
  } cases[] = {{"", 0},
               {"D_LOCKING", D_LOCKING},
               {"d_xdr D_LOCKING", D_XDR | D_LOCKING},
               {"0x100000000000 D_ROUTE", D_LOCKLOG | D_ROUTE},
               {"D_NOSUCH 64", D_XDR}};
  for (const auto& c : cases) EXPECT_EQ(parse_debug_flags(c.text), c.want) << c.text;
}

TEST(DebugTest, ErrorChainExplainsOldestFirst) {
  // A mask of 0 still captures the chain, because it is printed under D_ALWAYS.
  CaptureLog log(0);
  auto* inner = new CvError(1, CvError::SEVERROR, nullptr, "inner %d; ", 1);
  CvError outer(1, CvError::SEVERROR, inner, "outer");
  CvError::explain(&outer, D_ALWAYS);
  EXPECT_EQ(log.text(), "inner 1; outer");
}

TEST(DebugTest, FilePrinterHeadsEveryLineWithTimeAndIds) {
  char path[] = "/tmp/cvrlogXXXXXX";
  // mkstemp serves to reserve a unique name; its descriptor is closed and the printer opens the
  // path itself.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    auto* obj = new PrinterToFile(path, "w");
    CvPrinter p(obj, 1);
    // One write carries two lines, and the head must appear on both. The printer goes out of scope
    // before the file is read back.
    p.write(D_ALWAYS, string("one\ntwo\n"));
  }
  FILE* f = fopen(path, "r");
  char line[256];
  int lines = 0;
  while (fgets(line, sizeof line, f)) {
    ++lines;
    EXPECT_NE(strchr(line, '['), nullptr) << line;  // [pid:tid]
  }
  fclose(f);
  unlink(path);
  EXPECT_EQ(lines, 2);
}

TEST(DebugTest, LogFilesAreNotInheritedByStartedPrograms) {
  char path[] = "/tmp/cvrlogXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // A printer without an open file gives -1 for the flags and so counts as a failure, not as a
  // pass.
  auto close_on_exec = [](PrinterToFile& f) {
    int flags = f.get_fp() ? fcntl(fileno(f.get_fp()), F_GETFD) : -1;
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
  };
  // The flag must be set whether or not the mode asks for it, as "ae" does. A null mode selects
  // the default.
  const char* modes[] = {"a", "w", "ae", nullptr};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode ? mode : "default mode");
    PrinterToFile f(path, mode);
    ASSERT_TRUE(f.is_open());
    EXPECT_TRUE(close_on_exec(f));
  }
  {
    // A log that outgrows its limit is reopened after the rotation.
    PrinterToFile f(path, "w", 8);
    // These 22 characters exceed the limit of 8, so the file checked afterwards is the one opened
    // by the rotation.
    f.dprintfx(new string("long enough to rotate\n"));
    ASSERT_TRUE(f.is_open());
    EXPECT_TRUE(close_on_exec(f));
  }
  unlink(path);
  std::string old = std::string(path) + ".old";
  unlink(old.c_str());
}

// Daemons replace their default printer while other threads print; each use
// holds the printer it took until it is done with it.
TEST(DebugConcurrency, ReplacingTheDefaultPrinterWhileOthersPrintIsSafe) {
  Printer* saved = Printer::refDefPrinter();
  FILE* fp = tmpfile();
  ASSERT_NE(fp, nullptr);
  auto* dest = new PrinterToFile(fp, "concurrency", 1);
  // Each printer made by install writes to this same dest. The extra reference keeps it alive
  // while those printers come and go.
  dest->get_ref();
  auto install = [dest] {
    auto* p = new CvPrinter(dest, 1);
    // The flags are set before the printer becomes the default. In the other order a thread could
    // test D_XDR in between, find it off and count an error.
    p->set_debug_flags(D_XDR);
    Printer::setDefPrinter(p);
  };
  install();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        if (!dprintf_flag_is_set(D_XDR)) wrong++;
        string buf = dprintfToBuf(0x82, 21, 3, "%1$s", "text");
        if (!(buf == "text")) wrong++;
        if (!(catalog_text(21, 3, "default") == "default")) wrong++;
        dprintfx(D_XDR, "line\n");
      }
    });
  }
  for (int i = 0; i < 2000; ++i) install();
  stop = true;
  for (auto& th : users) th.join();
  EXPECT_EQ(wrong.load(), 0);
  Printer::setDefPrinter(saved);
  if (saved) saved->rel_ref();
  // The threads have ended and the old default is back by now, so dest can go, and after it the
  // file it writes to.
  dest->rel_ref();
  fclose(fp);
}

TEST(DebugTest, PrintingSwitchedOffWritesNothingAndSaysSo) {
  CaptureLog log(D_XDR);
  Printer* p = Printer::refDefPrinter();
  ASSERT_NE(p, nullptr);
  // D_ALWAYS is part of the flags although the capture asked for D_XDR alone.
  EXPECT_EQ(p->getPrintFlags(), D_XDR | D_ALWAYS);
  // Zero silences even D_ALWAYS, and the flags then read 0. A non-zero value switches printing on
  // again.
  p->enablePrint(0);
  EXPECT_EQ(p->getPrintFlags(), 0u);
  dprintfx(D_ALWAYS, "while off\n");
  p->enablePrint(7);
  EXPECT_NE(p->getPrintFlags(), 0u);
  dprintfx(D_ALWAYS, "on again\n");
  p->rel_ref();
  EXPECT_EQ(log.text().find("while off"), std::string::npos);
  EXPECT_NE(log.text().find("on again\n"), std::string::npos);
}
