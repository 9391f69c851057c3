// Job arrival from the submit command.
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fwork/AllCommands.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Step.h"
#include "job/UmaskText.h"
#include "api/common/AddJobRmEvent.h"
#include "config/SchedulerRegistration.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "IssuedJobNumbers.h"
#include "JobArrivedOutboundTransaction.h"
#include "JobSpoolFiles.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "sdo/NetFile.h"
#include "spool/JobQueue.h"
#include "spool/DirectorySync.h"
#include "spool/SpoolFiles.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "RecordLockGuards.h"
#include "ScheddLockGuards.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {
Step* first_step(Job* job) {
  Job::cursor_t c = nullptr;
  return job->getFirstJobStep(c);
}

// Why a job that passed the security check must never be queued (empty
// when it may): a job owned by root, which no starter would ever run, a job
// naming a group its owner does not have, and a step whose umask text the
// starter cannot read. The text is the submitter's, log is the daemon's
// line.
std::string never_runs(Job* job, std::string& log) {
  Credential* c = job->credential();
  std::string owner = c ? c->userName().c_str() : "";
  bool root_account = false;
  if (c && !owner.empty()) {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    root_account =
        getpwnam_r(owner.c_str(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_uid == 0;
  }
  if (c && (c->isPrivileged() || root_account)) {
    log = string::format("JOB_ARRIVED: Job %s.%d is refused: its owner %s is root.\n",
                         job->scheddHost().c_str(), job->number(), owner.c_str())
              .c_str();
    return "its owner is root, and no job runs as root: submit it as another user";
  }
  // Every submitter, root and the product account too, speaks for a user
  // whose groups the account database gives: a job never takes another.
  string groups_why;
  if (c && c->verifyGroups(groups_why) != Credential::CRED_OK) {
    log = string::format("JOB_ARRIVED: Job %s.%d is refused: %s.\n", job->scheddHost().c_str(), job->number(),
                         groups_why.c_str())
              .c_str();
    return groups_why.c_str();
  }
  Job::cursor_t cur = nullptr;
  for (Step* s = job->getFirstJobStep(cur); s; s = job->getNextJobStep(cur)) {
    mode_t mask = 0;
    if (umask_text::parse(s->_umask, mask)) continue;
    log = string::format(
              "JOB_ARRIVED: Job %s.%d is refused: step %s carries the malformed umask text \"%s\".\n",
              job->scheddHost().c_str(), job->number(), s->id().c_str(), s->_umask.c_str())
              .c_str();
    return string::format(
               "step %s carries the umask text \"%s\", which is not nine characters of R, W, X or -",
               s->id().c_str(), s->_umask.c_str())
        .c_str();
  }
  return std::string();
}

// Uses the job's number for a submission by uid: empty when the number was
// handed to uid and not used before, else the text for the submitter (the
// refusal is logged here).
std::string claim_number(IssuedJobNumbers& numbers, Job* job, int64_t uid) {
  IssuedJobNumbers::Claim got = numbers.claim(job->number(), uid);
  if (got == IssuedJobNumbers::CLAIMED) return std::string();
  if (got == IssuedJobNumbers::ISSUED_TO_OTHER) {
    dprintfx(D_ALWAYS,
             "JOB_ARRIVED: Job %s.%d is refused: its number was handed out to another uid than %lld.\n",
             job->scheddHost().c_str(), job->number(), static_cast<long long>(uid));
    return string::format(
               "job number %d was handed out to another user: ask this scheduling daemon for a "
               "job number of your own",
               job->number())
        .c_str();
  }
  dprintfx(
      D_ALWAYS,
      "JOB_ARRIVED: Job %s.%d is refused: its number was not handed out to uid %lld, or was used already or "
      "expired.\n",
      job->scheddHost().c_str(), job->number(), static_cast<long long>(uid));
  return string::format(
             "job number %d was not handed out to you by this scheduling daemon, or it was used "
             "already or expired: ask for a new job number and submit the job again",
             job->number())
      .c_str();
}

// Why a step of the job does not fit its class (empty when all fit): its
// wall-clock limits must not exceed the class's. The refusal is logged
// here.
std::string class_refusal(Job* job) {
  Job::cursor_t cur = nullptr;
  for (Step* s = job->getFirstJobStep(cur); s; s = job->getNextJobStep(cur)) {
    auto* ks = dynamic_cast<KmStep*>(s);
    string message;
    if (!ks || ks->validWallClockLimit(message)) continue;
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Job %s.%d is refused: %s\n", job->scheddHost().c_str(), job->number(),
             message.c_str());
    return message.c_str();
  }
  return std::string();
}

// The refusal that tells the submitter why: 2, then the text.
bool send_refusal(CvStream& s, const std::string& text) {
  s.encode();
  int ack = 2;
  string t(text.c_str());
  return s.route(ack) > 0 && s.route(t) > 0 && s.endofrecord(1);
}

// Brings the spool files a submission wrote (the job's executables, its job
// command file when one came) to disk, then their names: the flushes come
// after every file is written, so that one journal commit of the file
// system may carry them all, and jobs arriving at the same time share the
// directory's. False, logged, when one fails.
DirectorySync& spool_entries() {
  static DirectorySync sync;
  return sync;
}

bool sync_job_files(const string& spool, const Job& job, bool with_jcf) {
  std::vector<string> files;
  for (int i = 0; i < job.executables().size(); ++i)
    files.push_back(JobSpoolFiles::executable(spool, job.queueKey(), i));
  if (with_jcf) files.push_back(string::format("%s/job%06d.jcf", spool.c_str(), job.queueKey()));
  for (const string& f : files) {
    FileDesc* fd = FileDesc::open(f.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!fd || sync_file(fd->fd(), false) != 0) {
      dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot sync %s. errno = %d [%s]\n", f.c_str(), errno, strerror(errno));
      delete fd;
      return false;
    }
    delete fd;
  }
  if (spool_entries().sync(spool) != 0) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot sync the spool directory %s. errno = %d [%s]\n", spool.c_str(),
             errno, strerror(errno));
    return false;
  }
  return true;
}

// Gives back the step lock and the reference of a step that may be null.
void unlock_and_release(ScheddStep*& ss, const char* fn) RELEASE_GENERIC(ss) NO_THREAD_SAFETY_ANALYSIS {
  if (!ss) return;
  ss->UnLock(fn);
  dprintfx(D_RESERVATION, "AR: %s: step %s is unlocked.\n", fn, ss->ssid.c_str());
  ss->rel_stepRef(fn);
  ss = nullptr;
}
}  // namespace

bool KmDaemon::isCorvaScheduled(Job* job) {
  return job && (job->schedulerId().empty() || job->schedulerId() == kCorvaSchedulerId);
}

int KmDaemon::deCryption(Job* job, InboundTransAction* tx) {
  const PeerIdentity* peer = tx ? tx->peerIdentity() : nullptr;
  Credential* c = job->credential();
  if (!peer || !peer->authenticated || !c) return -1;
  // Root and the product account speak for the users they submit for (the
  // programming interface, jobs moved between daemons).
  if (peer->uid == 0 || (!peer->user.empty() && peer->user == PeerIdentity::productAccount())) return 0;
  if (peer->user.empty() || c->userName() != peer->user || static_cast<int64_t>(c->uid()) != peer->uid) return -1;
  return 0;
}

int KmDaemon::jobArrivedFromSubmit(CvStream& stream, InboundTransAction* tx) {
  const char* fn = "void KmDaemon::jobArrivedFromSubmit(CvStream&)";
  stream.decode();
  Element* e = nullptr;
  if (!Element::route_decode(stream, e) || !dynamic_cast<KmJob*>(e)) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot receive job from submit process.\n");
    if (e) release_element(e);
    return 0;
  }
  auto* job = static_cast<KmJob*>(e);
  // The arriving job's reference, dropped on every way out.
  Ref<Job> hold(job, "KmDaemon::jobArrivedFromSubmit");
  dprintfx(D_COMMAND_TRACE, "@@@ JOB_ARRIVED from cvsubmit jobid %d sched %s\n", job->number(),
           job->scheddHost().c_str());
  // A local job's spool files and spool record are named by its job number,
  // never by a key of the submitter's choosing; and its id must be the one
  // this daemon's number makes, so that no job can take another's files.
  job->queueKey(job->number());
  if (const char* closed = closedToNewJobs()) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Job %s.%d is refused: this Corva_schedd is %s and takes no new jobs.\n",
             job->scheddHost().c_str(), job->number(), closed);
    // A drain after a spool failure ends by itself once the spool is back:
    // the text names no one who resumes it.
    send_refusal(stream,
                 string::format("the scheduling daemon is %s and takes no new jobs until it is resumed", closed)
                     .c_str());
    return 0;
  }
  if (job->number() <= 0 || Machine::nameCompare(job->scheddHost().c_str(), local_host_name().c_str()) != 0 ||
      job->id() != string::format("%s.%d", job->scheddHost().c_str(), job->number())) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Job %s.%d does not carry a job number of this daemon.\n",
             job->scheddHost().c_str(), job->number());
    send_ack(stream, 0);
    return 0;
  }
  if (deCryption(job, tx) < 0) {
    Credential* c = job->credential();
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Job %s.%d failed security validation. Owner is %s\n", job->scheddHost().c_str(),
             job->number(), c ? c->userName().c_str() : "");
    send_ack(stream, 0);
    return 0;
  }
  std::string why = claim_number(issuedJobNumbers, job, tx->peerIdentity()->uid);
  if (!why.empty()) {
    send_refusal(stream, why);
    return 0;
  }
  std::string why_log;
  why = never_runs(job, why_log);
  if (!why.empty()) {
    dprintfx(D_ALWAYS, "%s", why_log.c_str());
    send_refusal(stream, why);
    return 0;
  }
  int peer_version = tx && tx->getMachine() ? tx->getMachine()->getLastKnownVersion() : CV_PROTOCOL_VERSION;
  // The job command file record came with version 100: a peer of an
  // earlier version, or one whose version was never learnt, sends none.
  int jcf_version = tx && tx->getMachine() ? tx->getMachine()->getLastKnownVersion() : -1;
  why = class_refusal(job);
  if (!why.empty()) {
    send_refusal(stream, why);
    return 0;
  }
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    // Whether a step runs in a container, and the reservation the central
    // manager bound it to, are the managers' to say, never the submitter's:
    // a container step refuses preemption and every order but an
    // administrator's removal.
    s->_container_step = 0;
    s->_flex_reservation_id = string();
    s->_reservation_binding = 0;
    // A step the submit side gave no accounting takes this daemon's (the
    // A_ON and A_DETAIL of ACCT and of the step share their values).
    if (s->acctFlags() == 0)
      s->acctFlags(accountingFlags & (Step::ACCTING_ON | Step::ACCTING_DETAIL));
    if (s->mode() == Step::RIDGELINE && peer_version < CV_VERSION_RIDGELINE_WITHOUT_RG) {
      dprintfx(D_ALWAYS, "JOB_ARRIVED: The ridgeline job %s is rejected.  RG/A and RG/B jobs are no longer supported.\n",
               job->id().c_str());
      send_ack(stream, 0);
      return 0;
    }
    // The energy flags, the frequency and the figures are this daemon's to
    // set (the execution daemons act on them), never the submitter's.
    KmEnergy::clearDaemonFields(s);
    if (peer_version < CV_VERSION_ENERGY) continue;
    if (!energy_.setArrivingStep(job, s)) {
      send_ack(stream, 0);
      return 0;
    }
  }
  // The credential the job was submitted with goes into its spool record
  // already, before other threads can see the job, so that the credential
  // step below has nothing to rewrite unless it changes.
  job->submittingCredential(job->credential());
  if (insertJob(job, 0) != 0) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: InsertJob failed for Job %s.%d. No further processing will occur.\n",
             job->scheddHost().c_str(), job->number());
    send_ack(stream, 0);
    return 0;
  }
  // The job's record is stored only once its files are in the spool (below):
  // a daemon that dies before leaves files that no record owns, which the
  // next start removes, never a record without its files. Until then the
  // spool writer's rewrites find no record to replace.
  if (send_ack(stream, 1) <= 0) {
    terminateJob(job, 1, 0);
    return 0;
  }
  auto refuse_files = [&](const char* why) {
    if (why) dprintfx(D_ALWAYS, "%s", why);
    clearSpoolDirectory(job, 1);
    terminateJob(job, 1, 0);
    send_ack(stream, 0);
  };
  bool jcf_received = false;
  if (job->stepType() == Job::BATCH) {
    stream.decode();
    if (!stream.skiprecord() || !receiveSubmitExecutables(stream, job)) {
      refuse_files("JOB_ARRIVED: Cannot receive executables from request.\n");
      return 0;
    }
    if (jcf_version >= CV_VERSION_SUBMIT_JCF) {
      int flag = 0;
      stream.decode();
      if (!stream.skiprecord() || !stream.route(flag)) {
        refuse_files("JOB_ARRIVED: Cannot receive JCF flag from request.\n");
        return 0;
      }
      if (flag) {
        dprintfx(D_ALWAYS, "(RIVIDO)JOB_ARRIVED: Receiving users JCF.\n");
        if (!stream.skiprecord() || !receiveSubmitUsersJCF(stream, job)) {
          refuse_files("JOB_ARRIVED: Cannot receive users JCF from request.\n");
          return 0;
        }
        jcf_received = true;
      }
    }
  } else {
    time_t now = time(nullptr);
    c = nullptr;
    for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) s->startTime(now);
  }
  // The last record read (the job's, the flag's or the job command file's)
  // ends here, so the connection's next command starts a record of its own.
  stream.decode();
  stream.skiprecord();
  // Every file of the job is on disk, and so are their names, before the
  // job's record is stored and the submitter told: a record never outlives
  // a crash without its files. (A file that outlives one without its record
  // is removed by the next start.)
  if (job->stepType() == Job::BATCH && !sync_job_files(spoolDirectory(), *job, jcf_received)) {
    refuse_files(nullptr);
    return 0;
  }
  Step* first = first_step(job);
  ScheddStep* ss = first ? findStep(first->id(), fn) : nullptr;
  if (!ss) {
    dprintfx(D_ALWAYS, "%s: Unable to find job step %s on Schedd BTree for recently added job %s.\n", fn,
             first ? first->id().c_str() : "", job->id().c_str());
    refuse_files(nullptr);
    return 0;
  }
  // The record appears with every file in place, as close to the answer
  // that tells the submitter as it can be: a daemon that dies between the
  // two keeps a job that its submitter was not told of. No step lock is
  // held here, since writing the job takes each of its steps' locks.
  int stored = jobQueue ? jobQueue->storeNew(*job) : -1;
  if (stored != 0) {
    dprintfx(D_ALWAYS, "JOB_ARRIVED: Cannot store job %s in JobQueue. No further processing will occur.\n",
             job->id().c_str());
    ss->rel_stepRef(fn);
    clearSpoolDirectory(job, 1);
    // Out of the trees only: the job has no record, and a key taken
    // already (stored 1) is another record's.
    deleteJob(job);
    send_ack(stream, 0);
    return 0;
  }
  ss->Lock(fn);
  dprintfx(D_RESERVATION, "AR: %s: step %s is locked.\n", fn, ss->ssid.c_str());
  string copy_message;
  if (job->copyLocalClusterInputFiles(nullptr, copy_message) != 0) {
    dprintfx(D_ALWAYS, "(RIVIDO)%s: %s\n", fn, copy_message.c_str());
    unlock_and_release(ss, fn);
    dprintfx(D_ALWAYS, "(RIVIDO)%s: Routing error message to request.\n", fn);
    if (!send_refusal(stream, copy_message.c_str()))
      dprintfx(D_ALWAYS, "(RIVIDO)JOB_ARRIVED: Cannot route copyfile error message to request.\n");
    clearSpoolDirectory(job, 1);
    terminateJob(job, 1, 0);
    return 0;
  }
  if (send_ack(stream, 1) <= 0) {
    unlock_and_release(ss, fn);
    clearSpoolDirectory(job, 1);
    terminateJob(job, 1, 0);
    return 0;
  }
  // The credential exchange closes the conversation (only JobArrivedCmd
  // runs this routine; a job forwarded from another cluster would skip it).
  Credential* cred = job->credential();
  bool cred_hold = false;
  int cred_rc = cred ? cred->receiveExportedCreds(stream) : -1;
  if (cred_rc < 0) {
    if (job->stepType() == Job::INTERACTIVE) {
      unlock_and_release(ss, fn);
      string text = string::format("Error occured obtaining delegated DCE credentials for job %s[%s]. Job is not run.",
                                   job->id().c_str(), job->name().c_str());
      dontRun(job, text);
      return 0;
    }
    putJobOnUserHold(job, ss);
    cred_hold = true;
  } else if (cred_rc > 0) {
    // Credentials taken in change the record: the spool writer rewrites it
    // once no step lock is held.
    spool_writer->post(job);
    dprintfx(D_FULLDEBUG, "(%s)Spooled exported credentials\n", job->id().c_str());
  }
  if (job->submittingCredential() != job->credential()) {
    job->submittingCredential(job->credential());
    dprintfx(D_FULLDEBUG, "(%s)Spooling credentials\n", job->id().c_str());
    spool_writer->post(job);
    dprintfx(D_FULLDEBUG, "(%s)Spooled credentials\n", job->id().c_str());
  }
  string id = job->id();
  ScheddJob* sj = findJob(id);
  if (!sj) {
    string text = string::format("Unable to find recently arrived job %s[%s] in job tree. No further processing will occur.\n",
                                 job->id().c_str(), job->name().c_str());
    unlock_and_release(ss, fn);
    dprintfx(D_ALWAYS, "%s", text.c_str());
    if (job->stepType() == Job::INTERACTIVE) {
      dontRun(job, text);
    } else {
      clearSpoolDirectory(job, 1);
      terminateJob(job, 1, 0);
    }
    return 0;
  }
  if (job->stepType() == Job::INTERACTIVE) {
    // An interactive job belongs to the first external scheduler that
    // registered with an id.
    SchedulerRegistrationsGuard registrationsHold(*_scheduler_registrations, "scheduler_registrations", fn);
    bool found = false;
    _scheduler_registrations->forEach([&](SchedulerRegistration* r) {
      if (!found && r && !r->scheduler_id().empty()) {
        job->schedulerId(r->scheduler_id());
        found = true;
      }
    });
  }
  if (isCorvaScheduled(job)) {
    auto* t = new JobArrivedOutboundTransaction(JobNewCmd, sj);
    t->get_ref(fn);
    if (first->_reservation_id == "MAKERES") {
      queueNegotiator(t);
    } else {
      cmNotices().queueJobUpdate(t);
    }
    t->rel_ref(fn);
    CountGuard countHold(*this, TracedLock::WRITE, "KmDaemon::jobArrivedFromSubmit");
    totalJobsSubmitted += sj->stepCount;
  }
  // The registered schedulers (the resource manager among them) learn of
  // every local job as it arrives.
  dprintfx(D_FULLDEBUG, "Send CVR_JOB_ADD_EVENT for job %s.\n", job->id().c_str());
  auto* added = new AddJobRmEvent;
  added->schedulerId(job->schedulerId());
  added->job(job);
  SchedulerRegistrationsGuard registrationsHold2(*_scheduler_registrations, "scheduler_registrations", fn);
  _scheduler_registrations->queueEvent(added);
  registrationsHold2.release();
  sj->rel_jobRef(fn);
  unlock_and_release(ss, fn);
  // A job held for want of its credentials is stored held before the
  // conversation ends: a daemon that dies first must not restart it without
  // the hold. Writing the job reads every step under its lock, so this waits
  // until the first step's is given back.
  if (cred_hold && (!jobQueue || jobQueue->update(*job) < 0))
    dprintfx(D_ALWAYS, "%s: Cannot store the user hold of job %s in JobQueue.\n", fn, job->id().c_str());
  return 1;
}

FileDesc* KmDaemon::initReceiveSubmitExecutable(int key, int index, string& tmp, string& final_name) {
  final_name = string::format("%s/job%06d.ickpt.%d", spoolDirectory().c_str(), key, index);
  tmp = string::format("%s/job%06d.ickpt.%d.tmp", spoolDirectory().c_str(), key, index);
  dprintfx(D_FULLDEBUG, "initReceiveSubmitExecutable: fname =%s job_number = %d\n", final_name.c_str(), key);
  FileDesc* fd = FileDesc::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0700);
  if (!fd)
    dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Error creating temp file %s. errno = %d [%s]\n", tmp.c_str(), errno,
             strerror(errno));
  return fd;
}

int KmDaemon::receiveSubmitExecutables(CvStream& stream, Job* job) {
  int count = job->executables().size();
  if (count == 0) return 0;
  std::vector<string> received;
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    string tmp, final_name;
    FileDesc* fd = initReceiveSubmitExecutable(job->queueKey(), i, tmp, final_name);
    if (!fd) {
      ok = false;
      break;
    }
    if (i > 0) {
      stream.decode();
      stream.skiprecord();
    }
    NetFile file(fd, &stream, tmp);
    if (file.receive() < 0) {
      dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Error receiving file %s. errno = %d\n", tmp.c_str(), errno);
      unlink(tmp.c_str());
      ok = false;
    } else if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final_name.c_str(), RENAME_NOREPLACE) != 0) {
      dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Cannot rename %s to %s. errno = %d.\n", tmp.c_str(), final_name.c_str(),
               errno);
      unlink(tmp.c_str());
      ok = false;
    } else {
      dprintfx(D_ALWAYS, "RECEIVE_EXECUTABLES: Received file %s, %s bytes read.\n", final_name.c_str(),
               string::format("%lld", static_cast<long long>(file.bytes())).c_str());
      received.push_back(final_name);
    }
    delete fd;
  }
  if (!ok)
    for (const string& f : received) unlink(f.c_str());
  return ok ? 1 : 0;
}

FileDesc* KmDaemon::initReceiveSubmitUsersJCF(int key, string& name) {
  name = string::format("%s/job%06d.jcf", spoolDirectory().c_str(), key);
  dprintfx(D_FULLDEBUG, "(RIVIDO) initReceiveSubmitUsersJCF: fname =%s job_number= %d\n", name.c_str(), key);
  // Never over a file already there (another job's).
  return FileDesc::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
}

bool KmDaemon::receiveSubmitUsersJCF(CvStream& stream, Job* job) {
  string name;
  FileDesc* fd = initReceiveSubmitUsersJCF(job->queueKey(), name);
  if (!fd) return false;
  NetFile file(fd, &stream, name);
  bool ok = file.receive() >= 0;
  if (!ok) {
    dprintfx(D_ALWAYS, "%s: Error receiving file %s. errno = %d\n", __PRETTY_FUNCTION__, name.c_str(), errno);
    unlink(name.c_str());
  }
  delete fd;
  return ok;
}

void KmDaemon::dontRun(Job* job, string& message) {
  dprintfx(D_ALWAYS, "%s: %s\n", __PRETTY_FUNCTION__, message.c_str());
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    // The step changes under its record's lock when it has one: the notice
    // to the submitting program reads it on the queue's thread.
    ScheddStep* ss = findStep(s->id(), __PRETTY_FUNCTION__);
    StepLockGuard stepHold(ss, TracedLock::WRITE, __PRETTY_FUNCTION__);
    s->messages(message);
    s->startTime(0);
    dprintfx(D_ALWAYS, "NOT_RUN: Forwarding NOTRUN to API.\n");
    // Counted out of its present state and into not run: a step left
    // counted as idle keeps a draining daemon from ever being drained.
    if (ss) dequeueStep(ss);
    s->state(Step::STATE_NOTRUN);
    if (ss) setStepCounts(s);
    s->completionCode(1002);
    if (!ss) continue;
    ss->flags |= DONT_TELL_NEGOTIATOR;
    tellAPI(ss);
    stepHold.release();
    ss->rel_stepRef(__PRETTY_FUNCTION__);
  }
}
