// The delete job's removal of the machine's configuration segments, with
// its trace: true counts (a segment whose semaphore is gone counts no
// semaphore), and a segment that is no configuration segment kept with the
// trace that says so. Runs as root in a child with an IPC namespace of its
// own, so no segment of the machine is seen or touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CvConfigToShm.h"
#include "config/CvShmConfig.h"
#include "fwork/CvConfigOutboundTx.h"
#include "util/CvError.h"
#include "util/Printer.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

constexpr key_t kKey = 1129731001;

// What the child saw, one line for the parent to compare.
struct Outcome {
  int sems = -1, shms = -1;
  bool configuration_left = true;
  bool foreign_intact = false;
};

// In the child: two configuration segments (one without its semaphore),
// one foreign segment; the removal with its trace written into trace_path.
// Answers the outcome as "sems shms left intact", or a word naming what
// failed.
std::string remove_in_namespace(const std::string& trace_path) {
  if (unshare(CLONE_NEWIPC) != 0) return "unshare";
  for (key_t k : {kKey, kKey + 1}) {
    try {
      CvShmConfig make(k, CvShmConfig::SHM_WRITE, 0, 0);
    } catch (CvError* e) {
      delete e;
      return "make";
    }
  }
  if (semctl(semget(kKey + 1, 0, 0), 0, IPC_RMID) != 0) return "semctl";
  int foreign = shmget(kKey + 2, 4096, IPC_CREAT | IPC_EXCL | 0600);
  if (foreign < 0) return "shmget";
  void* p = shmat(foreign, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) return "shmat";
  memset(p, 0x5a, 4096);
  shmdt(p);

  auto* printer = new Printer(new PrinterToFile(trace_path.c_str(), "w"), 1);
  printer->set_debug_flags(D_CONFIGURATOR);
  Printer::setDefPrinter(printer);
  Outcome o;
  CvConfigToShm config;
  try {
    config.deleteShm(0, &o.sems, &o.shms);
  } catch (CvError* e) {
    delete e;
    return "deleteShm";
  }
  Printer::setDefPrinter(nullptr);
  o.configuration_left = shmget(kKey, 0, 0) >= 0 || shmget(kKey + 1, 0, 0) >= 0 || semget(kKey, 0, 0) >= 0;
  p = shmat(foreign, nullptr, SHM_RDONLY);
  if (p != reinterpret_cast<void*>(-1)) {
    o.foreign_intact = true;
    for (int i = 0; i < 4096; ++i)
      o.foreign_intact = o.foreign_intact && static_cast<unsigned char*>(p)[i] == 0x5a;
    shmdt(p);
  }
  return std::to_string(o.sems) + " " + std::to_string(o.shms) + " " +
         (o.configuration_left ? "left" : "gone") + " " + (o.foreign_intact ? "intact" : "changed");
}

TEST(DeleteShmTest, CountsWhatWasRemovedAndKeepsAForeignSegmentWithItsTrace) {
  if (geteuid() != 0) GTEST_SKIP() << "segments of root in an IPC namespace of our own need root";
  TempDir dir{"cfgdel"};
  const std::string trace = dir.file("trace"), result = dir.file("result");
  fflush(nullptr);
  ScopedChild child(fork());
  if (child.get() == 0) {
    write_file(result, remove_in_namespace(trace));
    fflush(nullptr);
    _exit(0);
  }
  ASSERT_EQ(child.exit_code(60000), 0);
  const std::string got = read_file(result);
  if (got == "unshare") GTEST_SKIP() << "no IPC namespace of our own";
  EXPECT_EQ(got, "1 2 gone intact");
  const std::string text = read_file(trace);
  char foreign_line[128];
  snprintf(foreign_line, sizeof foreign_line, "/0x%08x is not belong to CV, ignor it.\n",
           static_cast<unsigned>(kKey + 2));
  EXPECT_NE(text.find(foreign_line), std::string::npos) << text;
  char removed_line[64];
  snprintf(removed_line, sizeof removed_line, "key: 0x%08x, sem_id = -1,", static_cast<unsigned>(kKey + 1));
  EXPECT_NE(text.find(removed_line), std::string::npos) << text;
}

}  // namespace
