// The execution daemon as a running program: its command line, its
// configuration checks, the execute directory at start-up, start orders
// straight and through the hierarchical fan-out, refusals reported to the
// scheduling daemon, and starters that end. The scheduling daemon is a peer
// in this process; the starter is a small script that logs its argument
// vector and exits.
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

TEST_F(StartdProgram, VersionLineAndBadOptions) {
  configure();
  start({"-v"});
  EXPECT_EQ(exit_code(), 0);
  std::string out = read_file(dir.file("startd.out"));
  EXPECT_EQ(count_lines(out, "\n"), 1) << out;
  EXPECT_NE(out.find("Corva_startd"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 5), " 230\n") << out;

  for (const char* bad : {"-x", "-cd"}) {
    start({bad});
    EXPECT_EQ(exit_code(), 1) << bad;
    EXPECT_NE(read_file(dir.file("startd.err")).find("Corva_startd: Usage: Corva_startd [-f] [-v] [-d] [-c <directory>]"),
              std::string::npos)
        << bad;
  }
}

TEST_F(StartdProgram, ConfigurationErrorsEndTheStart) {
  write_file(dir.file("prolog"), "#!/bin/sh\n");
  chmod(dir.file("prolog").c_str(), 0644);
  struct Case {
    const char* name;
    bool starter;
    bool release;
    std::string extra;
    std::string message;
  } cases[] = {
      {"no starter", false, true, "", "No Starter executable specified in config file, aborting"},
      {"no release directory", true, false, "", "RELEASEDIR not specified in config file, aborting"},
      {"prolog not executable", true, true, "JOB_PROLOG = " + dir.file("prolog") + "\n",
       "Access error for prolog program, " + dir.file("prolog") + ". errno = 13: Permission denied, aborting."},
  };
  for (const Case& c : cases) {
    unlink(log().c_str());
    configure(c.extra, c.starter, c.release);
    start();
    EXPECT_EQ(exit_code(), 1) << c.name;
    EXPECT_NE(read_file(log()).find(c.message), std::string::npos) << c.name << ":\n" << read_file(log());
  }
}

TEST_F(StartdProgram, ExecuteDirectoryIsCleanedAtStart) {
  std::string e = dir.file("execute");
  for (const char* f : {"job_status.a", "job_usage.a", "job_usage.b", "core", "stray"}) write_file(e + "/" + f, "x");
  for (const char* d : {"/a", "/b", "/b/deep"}) mkdir((e + d).c_str(), 0755);
  write_file(e + "/b/deep/file", "x");
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  struct stat st;
  for (const char* kept : {"job_status.a", "job_usage.a", "a", "core"})
    EXPECT_EQ(stat((e + "/" + kept).c_str(), &st), 0) << kept << " should stay";
  for (const char* gone : {"job_usage.b", "b", "stray"})
    EXPECT_NE(stat((e + "/" + gone).c_str(), &st), 0) << gone << " should be gone";
  ASSERT_EQ(stat((e + "/terminated").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(StartdProgram, StartOrdersAreAdmittedOnceAndStartTheStarter) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string host = local_host_name().c_str();
  std::string direct = host + ".1.0";
  Job* j = make_job(direct, 1000, "batch");
  EXPECT_EQ(send_direct(j), 1);
  EXPECT_TRUE(eventually([&] { return argv_log().find(expected_argv(direct)) != std::string::npos; }, 30000))
      << argv_log();
  // The stand-in starter ends at once: the step's files go to the
  // terminated directory, where a repeated order finds them.
  struct stat st;
  EXPECT_TRUE(eventually(
      [&] { return stat((dir.file("execute") + "/terminated/job_status." + direct).c_str(), &st) == 0; },
      30000));
  EXPECT_NE(stat((dir.file("execute") + "/job_status." + direct).c_str(), &st), 0);
  EXPECT_EQ(send_direct(j), 2) << "the same order again";
  j->rel_ref("startd test");
  Job* other = make_job(direct, 2000, "batch");
  EXPECT_EQ(send_direct(other), 1) << "a new dispatch of a step that ended here";
  other->rel_ref("startd test");
  Job* bad = make_job(host + ".1/../x", 1000, "batch");
  EXPECT_EQ(send_direct(bad), -1) << "a step id that leaves the execute directory";
  bad->rel_ref("startd test");

  Job* foreign = make_job(host + ".3.0", 1000, "batch");
  foreign->scheddHost(string("elsewhere.example"));
  EXPECT_EQ(send_direct(foreign), -1) << "an order for a job of another scheduling daemon";
  foreign->rel_ref("startd test");

  std::string fanned = host + ".2.0";
  Job* h = make_job(fanned, 3000, "batch");
  EXPECT_EQ(send_hierarchical(h), 0);
  EXPECT_TRUE(eventually([&] { return argv_log().find(expected_argv(fanned)) != std::string::npos; }, 30000))
      << argv_log() << read_file(log());
  EXPECT_TRUE(eventually(
      [&] { return stat((dir.file("execute") + "/terminated/job_status." + fanned).c_str(), &st) == 0; },
      30000));
  EXPECT_EQ(send_hierarchical(h), 0) << "the same order again is ignored";
  h->rel_ref("startd test");
  // Each stand-in ends without a report: it gets one recovery starter,
  // and when that ends too the step is refused as never started.
  EXPECT_TRUE(eventually([&] { return count_lines(argv_log(), "Corva_starter -r -p 231 -s ") == 3; }, 30000))
      << argv_log();
  EXPECT_TRUE(schedd.waitFor([](const std::vector<Report>& got) { return got.size() >= 3; }, 30000));
  // Each refusal follows the end of the step's last starter: a third
  // starter for a step would have logged its line before it.
  EXPECT_EQ(count_lines(argv_log(), "\n"), 6) << argv_log();
  for (const Report& r : schedd.reports()) {
    EXPECT_EQ(r.state, Status::STATE_REJECTED) << r.step_id;
    EXPECT_NE(r.messages.find("Starter terminated abnormally without reporting status."), std::string::npos)
        << r.messages;
  }
}

TEST_F(StartdProgram, RefusedStepsAreReportedToTheirScheduler) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string job_class;
    bool checkpoint;
    std::string log_line;
    std::string reason;
  } cases[] = {
      {"drained", {"-d"}, "batch", false, "JOB_START: Machine is Drained. Job refused.",
       "Startd machine suspended, drained or flushed."},
      {"unknown class", {}, "nosuchclass", false, "", "Startd Class specified is not available."},
      // No checkpoint library on the test machine.
      {"checkpointable", {}, "batch", true, "", "because the hccr component must be installed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    configure();
    start(c.args);
    ASSERT_TRUE(running()) << c.name << read_file(log());
    std::string sid = local_host_name().c_str() + std::string(".7.") + std::to_string(n++);
    Job* j = make_job(sid, 4000, c.job_class, c.checkpoint);
    EXPECT_EQ(send_direct(j), 1) << c.name;
    j->rel_ref("startd test");
    ASSERT_TRUE(schedd.waitFor(
        [&](const std::vector<Report>& got) {
          for (const Report& r : got)
            if (r.step_id == sid) return true;
          return false;
        },
        30000))
        << c.name;
    for (const Report& r : schedd.reports()) {
      if (r.step_id != sid) continue;
      EXPECT_EQ(r.state, Status::STATE_REJECTED) << c.name;
      EXPECT_EQ(r.dispatch_time, 4000) << c.name;
      EXPECT_NE(r.messages.find(c.reason), std::string::npos) << c.name << ": " << r.messages;
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log_has(c.log_line)) << c.name;
    }
    EXPECT_EQ(argv_log(), "") << c.name << ": no starter for a refused step";
    kill(pid, SIGKILL);
    exit_code();
  }
}

TEST_F(StartdProgram, ManyConcurrentOrdersEachStartOneReapedStarter) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  constexpr int kOrders = 50;
  std::vector<int> answers(kOrders, 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < kOrders; ++i) {
    senders.emplace_back([&, i] {
      std::string sid = local_host_name().c_str() + std::string(".9.") + std::to_string(i);
      Job* j = make_job(sid, 5000, "batch");
      answers[i] = send_direct(j);
      j->rel_ref("startd test");
    });
  }
  for (auto& t : senders) t.join();
  for (int i = 0; i < kOrders; ++i) EXPECT_EQ(answers[i], 1) << "order " << i;
  // Every starter's end is handed to its own step: each stand-in ends
  // without a report and is followed by one recovery starter.
  EXPECT_TRUE(eventually([&] { return count_lines(argv_log(), "\n") == 2 * kOrders; }, 60000))
      << count_lines(argv_log(), "\n");
  EXPECT_TRUE(
      eventually([&] { return count_lines(read_file(log()), "exited with status 0") == 2 * kOrders; }, 60000))
      << read_file(log());
  EXPECT_EQ(count_lines(read_file(log()), "not found in starter table"), 0);
  for (int i = 0; i < kOrders; ++i) {
    std::string sid = std::string(local_host_name().c_str()) + ".9." + std::to_string(i);
    EXPECT_EQ(count_lines(argv_log(), "Corva_starter -p 231 -s " + sid + " "), 1) << "step " << i;
    EXPECT_EQ(count_lines(argv_log(), "Corva_starter -r -p 231 -s " + sid + " "), 1) << "step " << i;
  }
  EXPECT_TRUE(schedd.waitFor([&](const std::vector<Report>& got) { return got.size() >= kOrders; }, 60000))
      << schedd.reports().size() << read_file(log());
  // The daemon still takes orders; an ended step's order is not started again.
  Job* again = make_job(local_host_name().c_str() + std::string(".9.0"), 5000, "batch");
  EXPECT_EQ(send_direct(again), 2);
  again->rel_ref("startd test");
}

}  // namespace
