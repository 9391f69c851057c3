// Helpers of the job model tests: routing an object through a memory record
// and through a socket pair, comparing objects by their encoded bytes, step
// and job classes that count the live objects the factory makes, and
// builders of fully populated model objects.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "config/CvMachine.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/Task.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"

namespace jobtest {

// The payload of one record: its fragments without their record marks.
inline std::string defragment(const std::string& raw) {
  // A mark is four bytes, high byte first: the low 31 bits give the fragment's length and the top
  // bit says it is the last one. The bytes 80 00 00 05 thus announce a final fragment of 5 bytes.
  std::string body;
  size_t at = 0;
  // Fewer than four bytes left cannot hold a mark, so they end the walk. A fragment that claims
  // more than remains yields just what is there, because substr clamps the length.
  while (at + 4 <= raw.size()) {
    unsigned mark = 0;
    for (int i = 0; i < 4; ++i) mark = (mark << 8) | static_cast<unsigned char>(raw[at + i]);
    size_t len = mark & 0x7fffffffu;
    at += 4;
    body += raw.substr(at, len);
    at += len;
    // Bytes after the last fragment belong to a following record and are left out.
    if (mark & 0x80000000u) break;
  }
  return body;
}

// One record holding e framed, as its payload.
inline std::string encode_framed(Element* e, unsigned route_flag = 0) {
  // Failures are reported with EXPECT because gtest's ASSERT macros need a void function, so after
  // one the caller still gets whatever bytes were written. The record has to be ended before the
  // bytes are read, and they are read while the stream over buf is still in scope.
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(route_flag);
  EXPECT_TRUE(s.route(e));
  EXPECT_TRUE(s.endofrecord(1));
  return defragment(buf->bytes());
}

// Undoes defragment for a body sent as one final fragment. A body of 300 bytes gets the mark
// 0x8000012C, written as 80 00 01 2C. The body must be shorter than 2^31 bytes, or its size would
// run into the top bit.
inline std::string with_mark(const std::string& body) {
  unsigned mark = 0x80000000u | static_cast<unsigned>(body.size());
  std::string rec;
  for (int shift = 24; shift >= 0; shift -= 8) rec += static_cast<char>((mark >> shift) & 0xff);
  return rec + body;
}

// Decodes one framed element from a record body; null when decoding fails.
inline Element* decode_framed(const std::string& body, unsigned route_flag = 0) {
  // The mark is computed from the body as given, so a truncated body still forms a well-formed
  // record and the failure has to come from the element's own decoding. No reference is taken on
  // the result here; callers either take one or hand the object to release_element.
  CvStream d(new BufferFileDesc(with_mark(body)));
  d.decode();
  d.routeFlag(route_flag);
  Element* e = nullptr;
  if (!Element::route_decode(d, e)) return nullptr;
  return e;
}

// Decodes into an existing object; answers the decode result.
inline int decode_into(const std::string& body, Element& into, unsigned route_flag = 0) {
  // Nothing is allocated here, so whatever the target already holds is present when decoding
  // starts.
  CvStream d(new BufferFileDesc(with_mark(body)));
  d.decode();
  d.routeFlag(route_flag);
  return d.route(into);
}

// Routes e through a socket pair (the writer runs on its own thread so a
// record larger than the socket buffer cannot stall the test) and answers
// what the reader decoded, or null. The record is encoded before the reader
// starts: in one process the decoder merges into objects the encoder reads
// (machines are shared by name), which two processes never share.
inline Element* socketpair_round_trip(Element* e, unsigned route_flag = 0) {
  auto* buf = new BufferFileDesc;
  std::string bytes;
  {
    CvStream out(buf);
    out.encode();
    out.routeFlag(route_flag);
    Element* p = e;
    EXPECT_TRUE(out.route(p) && out.endofrecord(1));
    // The copy is taken inside the block, while the stream is alive, so that nothing later depends
    // on buf.
    bytes = buf->bytes();
  }
  int sv[2];
  // A null answer therefore means either that no socket pair could be made or that decoding
  // failed.
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  // A plain bool is enough: the writer sets it before it ends, and this thread reads it only after
  // the join.
  bool wrote = false;
  std::thread writer([&] {
    size_t done = 0;
    // A stream socket may accept only part of the data, so writing continues from where the last
    // call stopped.
    while (done < bytes.size()) {
      ssize_t n = write(sv[0], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    wrote = done == bytes.size();
    // Closing this end gives the reader an end of file, so a decoder that wants more bytes than
    // were sent fails instead of waiting forever.
    close(sv[0]);
  });
  CvStream in(new FileDesc(sv[1]));
  in.decode();
  in.routeFlag(route_flag);
  Element* got = nullptr;
  int ok = Element::route_decode(in, got);
  // The join comes before every later return, since destroying a thread that is still joinable
  // ends the process. It also makes the value of wrote visible here.
  writer.join();
  EXPECT_TRUE(wrote);
  if (!ok) return nullptr;
  return got;
}

// Steps and jobs made by the factory, counted while they live.
inline std::atomic<int>& live_steps() {
  // A static inside an inline function is one object for the whole program, so every source file
  // that includes this header sees the same count.
  static std::atomic<int> n{0};
  return n;
}
inline std::atomic<int>& live_jobs() {
  static std::atomic<int> n{0};
  return n;
}

// The constructor and destructor keep the count balanced. The base destructor is virtual, so
// deleting through a Step pointer is counted too.
class CountedStep : public Step {
 public:
  CountedStep() { ++live_steps(); }
  ~CountedStep() override { --live_steps(); }
  static Step* make() { return new CountedStep; }
};

class CountedJob : public Job {
 public:
  CountedJob() { ++live_jobs(); }
  ~CountedJob() override { --live_jobs(); }
  static Job* make() { return new CountedJob; }
};

// Installs the counting classes as the factory's steps and jobs.
class CountingFactory {
 public:
  // The old pointers are saved in the initializer list, before the body overwrites them. The hooks
  // are static members and so shared by the whole process; guards that overlap must end in reverse
  // order, as nested scopes do, for the right ones to come back.
  CountingFactory() : old_step_(Step::_allocFcn), old_job_(Job::_allocFcn) {
    Step::_allocFcn = &CountedStep::make;
    Job::_allocFcn = &CountedJob::make;
  }
  ~CountingFactory() {
    Step::_allocFcn = old_step_;
    Job::_allocFcn = old_job_;
  }

 private:
  Step* (*old_step_)();
  Job* (*old_job_)();
};

// The registry's machine of that name (the registry keeps it alive).
inline CvMachine* machine(const char* name) {
  // The caller gets a borrowed pointer and must not release it. The answer is null if the
  // registry's entry is not a CvMachine, and most callers dereference it at once.
  Machine* m = Machine::get_machine(name);
  auto* c = dynamic_cast<CvMachine*>(m);
  // Drops the reference that came with the lookup, so that repeated calls do not raise the
  // machine's count; the reference count test compares such counts.
  if (m) m->rel_ref("jobtest");
  return c;
}

inline void fill_rusage(Rusage& r, int64_t base) {
  // The bound is inclusive because an extra value sits at index kValues, after the summed ones.
  // With base 100, value(0) is 100 and value(18) is 118, so neighbouring values differ and a
  // shifted one shows up.
  for (int i = 0; i <= Rusage::kValues; ++i) r.value(i, base + i);
}

inline void fill_step_vars(StepVars& v) {
  v.account = "acct7";
  v._checkpoint = StepVars::CHECKPOINT_INTERVAL;
  v.ckpt_dir = "/ckpt";
  v.ckpt_execute_dir = "/ckpt/exec";
  v.ckpt_execute_dir_source = StepVars::FROM_JOB;
  v.ckpt_file = "ckfile";
  v.job_class = "large";
  v.comment = "a comment";
  v.env_ref.index(-1);
  Vector<string> env(0, 5);
  env.insert(string("A=1"));
  env.insert(string("B=two words"));
  v.env_ref.variables(env);
  v.error_file = "err.%j";
  // This is 8589934592, and disk below is also beyond 32 bits, so a value cut to 32 bits on the
  // way would change the encoded bytes.
  v.image_size = 1LL << 33;
  v.large_page = 2;
  v.initial_dir = "/home/u";
  v.parallel_path = "/pp";
  v.shell = "/bin/bash";
  v.group = "grp";
  v._hold = StepVars::USERSYS_HOLD;
  v.input_file = "in";
  v._notification = StepVars::NOTIFY_COMPLETE;
  v.notify_user = "u@h";
  v.output_file = "out";
  v.start_date = 1700000000;
  v.user_priority = 77;
  v.disk = 123456789012LL;
  v.blocking.type = Bound<int>::VALUE;
  v.blocking.value = 4;
  v._flags = STEPVARS_FLAG_RESTART | STEPVARS_FLAG_COSCHEDULE | STEPVARS_FLAG_HALCYON_JOB;
  // Each limit gets its own pair, such as 1003 and 503 for i = 3, so limits that trade places are
  // noticed.
  for (int i = 0; i < StepVars::kProcessLimits; ++i) v.writeLimit(i).set(1000 + i, 500 + i);
  v.writeCkptTimeLimit().set(60, 30);
  v.writeStepCpuLimit().set(3600, 1800);
  v.writeWallClockLimit().set(7200, 7000);
  // Kept different from the wall clock limit above, so the two cannot be mixed up without changing
  // the record.
  v.writeOrigWallClockLimit().set(7300, 7100);
  v.cluster_option = "none";
  v.energy_saving_req = 10;
  v.adjust_wck_limit = 1;
  v.max_perf_decrease_allowed = 5;
  v.energy_policy_tag = "tag1";
  v._smt_required = SMT_ON;
  v.writeUserSpecifiedData().value(99);
  v.dstg_dependency = "dep";
  v.saved_step_flags = 0x1234;
}

inline Credential* make_credential(const char* user, int uid) {
  // The ids derive from uid: 1001 gives gid 1002 and the groups 1002 and 20. The object is
  // returned without a reference being taken here.
  auto* c = new Credential;
  c->userName(string(user));
  c->uid(static_cast<uid_t>(uid));
  c->gid(static_cast<gid_t>(uid + 1));
  c->groupName(string("staff"));
  Vector<int> groups(0, 5);
  groups.insert(uid + 1);
  groups.insert(20);
  c->groups(groups);
  c->homeDir(string("/home/") + user);
  c->shell(string("/bin/sh"));
  c->flags(0x1004);
  return c;
}

inline Task* make_task(int seed, Task::task_type type, int instances) {
  auto* t = new Task;
  t->name(string::format("task%d", seed));
  t->taskType(type);
  t->numTasks(instances);
  // The instances below use the same ids, so list and instances agree: seed 5 with three instances
  // gives 50, 51 and 52. Above ten instances the ids would run into those of the next seed.
  for (int i = 0; i < instances; ++i) t->taskIds().insert(seed * 10 + i);
  t->taskVars().executable(string::format("/bin/prog%d", seed));
  t->taskVars().execArgs(string("-a -b"));
  t->taskVars().execPath(string("/bin"));
  t->taskVars().execSize(4096 + seed);
  t->taskVars().executableIndex(seed);
  for (int i = 0; i < instances; ++i) {
    auto* ti = new TaskInstance;
    ti->id(seed * 10 + i);
    ti->state(TaskInstance::STATE_RUNNING);
    ti->machineName(string::format("m%d", i));
    // Instance 1 gets CPUs 1 and 9, so no two instances share a CPU while there are at most eight.
    ti->cpuUsage().addCpu(i);
    ti->cpuUsage().addCpu(i + 8);
    ti->cpuUsage().mcmIds().insert(i % 2);
    ti->rsetName(string::format("rset%d", i));
    t->addTaskInstance(ti);
  }
  return t;
}

// Task seeds are seed * 100 + i, so node 2 with three tasks holds tasks 200 to 202, the first as
// MASTER and the rest PARALLEL. Each task has two instances, whose machine names m0 and m1 are the
// two machines added here.
inline Node* make_node(int seed, int tasks) {
  auto* n = new Node;
  n->name(string::format("node%d", seed));
  n->minInstances(1 + seed);
  n->maxInstances(2 + seed);
  n->requirements(string("(Arch == \"x86_64\")"));
  n->preferences(string("Memory"));
  for (int i = 0; i < tasks; ++i)
    n->addTask(make_task(seed * 100 + i, i == 0 ? Task::MASTER : Task::PARALLEL, 2));
  for (int i = 0; i < 2; ++i) {
    string name = string::format("m%d", i);
    // The machine has to be added before its usage is looked up by name, because the usage is
    // dereferenced straight away.
    n->addMachine(*machine(name.c_str()));
    NodeMachineUsage* u = n->machineUsage(name.c_str());
    u->count(2);
    u->virtualAddress(string::format("10.0.%d.%d", seed % 250, i));
    Vector<CpuUsage*> cpus(0, 5);
    auto* cpu = new CpuUsage;
    cpu->addCpu(i);
    cpus.insert(cpu);
    u->cpuUsages(cpus);
  }
  return n;
}

inline Step* make_step(const char* id, int number, int nodes, int tasks_per_node) {
  // Created through the factory rather than with new, so that a CountingFactory in scope gets its
  // counted class.
  Step* s = Step::createNew();
  s->_id = id;
  s->_name = string::format("step%d", number);
  s->_number = number;
  s->_flags = static_cast<int>(Step::FLAG_BULKXFER | Step::FLAG_ORDERED);
  s->_previous_state = Step::STATE_PENDING;
  s->_state = Step::STATE_RUNNING;
  s->_state_time = 1700000100;
  s->_hold_time = 42;
  s->_last_hold_time = 1700000050;
  s->_completion_code = 256;
  s->_completion_date = 1700000900;
  s->_start_time = 1700000200;
  s->_dispatch_time = 1700000150;
  s->_eligibility_time = 1700000010;
  s->_priority = 33;
  s->_start_count = 2;
  s->_parallel_mode = Step::PARALLEL;
  s->_umask = "----W--W-";
  s->_tracker = "/bin/tracker";
  s->_tracker_args = "x y";
  s->_dependency = "step0 == 0";
  s->_task_geometry = "{(0,1)}";
  s->_sharing_type = Step::NOT_SHARED;
  s->_oldest_cv_version = 225;
  s->_reservation_id = "h1.r.5";
  s->_hold_until = 1700001000;
  s->_preemptable = 1;
  s->_preempt_wait_list.insert(string("h1.9.0"));
  s->_psid = "h1.8.0";
  s->_trace = 1;
  s->_fan_out = 8;
  s->_cpus_per_core = 2;
  s->_parallel_threads = 4;
  s->_acct_flags = Step::ACCTING_ON | Step::ACCTING_DETAIL;
  s->_energy_flag = Step::FLAG_ENERGY_ON;
  s->_power_policy_tag = "tagA";
  s->_energy_saving_req = 15;
  s->_max_perf_decrease = 7;
  s->_cpu_frequency = 2400000;
  s->_estimated_power = 123.5;
  s->_estimated_time = 3600;
  s->_power_consumption = 88.25;
  s->_power_gips = 1.5;
  s->_power_gbs = 2.5;
  s->_power_cpi = 0.75;
  s->_checkpointing = 1;
  s->_dispatch_accum_preempt_time = 12;
  s->_recurring = 1;
  s->_job_key = 0x10005;
  s->_wall_clock_used = 999;
  s->_ckpt_start_time = 1700000300;
  s->_ckpt_cmd_machine = "h2";
  s->_ckpt_cmd_port = 9700;
  s->_ckpt_cmd_type = 1;
  s->_halcyon_job_id = "77";
  s->_halcyon_pxr_hostname = "h3";
  s->_migrate_from_hosts.insert(string("a1"));
  s->_migrate_to_hosts.insert(string("b1"));
  s->_migrate_reservation_id = "h1.r.6";
  s->_migrate_message_option = 1;
  s->_migrate_cmd_machine = "h4";
  s->_migrate_cmd_port = 9800;
  s->_migrate_messages = "moved";
  s->_migrate_hccr_state = Step::HCCR_RUNNING;
  s->_migrate_return_code = 2;
  s->_migrate_status.insert(0);
  s->_migration_in_progress = 1;
  s->setMessages(string("hello from the step"));
  fill_step_vars(s->stepVars());
  // Node seeds are number * 10 + i, so step 1 with two nodes holds node10 and node11. Up to ten
  // nodes per step keep the names distinct between steps.
  for (int i = 0; i < nodes; ++i) s->addNode(make_node(number * 10 + i, tasks_per_node));
  MachineUsage* mu = s->insertMachineUsage(string("m0"));
  // This one object is shared: the machine usage takes it, and both machine statuses below point
  // to it as well.
  auto* du = new DispatchUsage;
  fill_rusage(du->starter_usage, 100);
  fill_rusage(du->step_usage, 200);
  du->update_event(1, "checkpoint", 1700000400);
  mu->addDispatchUsage(du);
  for (int i = 0; i < 2; ++i) {
    Status st;
    st.state(Status::STATE_RUNNING);
    st.setMessage(string::format("started on m%d", i), Status::MSG_INFO);
    st.startTime(1700000200 + i);
    fill_rusage(st.stepUsage(), 300 + i);
    string name = string::format("m%d", i);
    s->machines().add(*machine(name.c_str()), &st);
    // The local status ends with each turn of the loop, so the usage is attached to the status
    // found through the step, which is the one that stays.
    s->machineStatus(name.c_str())->dispatchUsage(du);
  }
  // The offset of 900 keeps this node's name apart from the ordinary ones, which stay far lower
  // for the small step numbers used in tests.
  auto* mig = make_node(900 + number, 1);
  ContextList<Node>::cursor_t c = nullptr;
  s->writeMigrationNodes().insert_last(mig, c);
  return s;
}

// Step ids extend the job's id with their index, so the second step is h1.42.1 and has number 1.
// The steps come from make_step and share the registry's machines m0 and m1.
inline Job* make_job(int steps, int nodes_per_step, int tasks_per_node) {
  Job* j = Job::createNew();
  j->number(42);
  j->scheddHost(string("h1"));
  j->id(string("h1.42"));
  j->name(string("myjob"));
  j->submitHost(string("sub1"));
  j->queueDate(1700000000);
  j->stepType(Job::BATCH);
  j->schedulerId(string("_Corvaen_scheduler_ID_"));
  j->apiPort(9999);
  j->queueKey(17);
  j->completionDate(1700009999);
  // The two credentials hold equal values but are separate objects, so neither setter is handed an
  // object the other already has.
  j->credential(make_credential("alice", 1001));
  j->submittingCredential(make_credential("alice", 1001));
  for (int i = 0; i < steps; ++i) {
    string id = string::format("h1.42.%d", i);
    j->addStep(make_step(id.c_str(), i, nodes_per_step, tasks_per_node));
  }
  return j;
}

}  // namespace jobtest
