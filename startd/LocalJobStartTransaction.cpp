#include "LocalJobStartTransaction.h"

#include <string>
#include <utility>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/HierarchicalData.h"
#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/JobStep.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "JobStartInboundTransaction.h"
#include "OpenStreamOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "sdo/ProtocolVersion.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/TimeText.h"

namespace {
constexpr unsigned kStartdRoute = 0x24000003;
constexpr unsigned kBufferRoute = 0xa40000e3;

// Decodes one job off a record stream over bytes; null when it is not one.
Job* decode_job(std::string bytes, unsigned route, int version) {
  CvStream s(new BufferFileDesc(std::move(bytes)));
  s.decode();
  s.routeFlag(route);
  s.setCommonVersion(version);
  Element* e = nullptr;
  if (!Element::route_decode(s, e)) {
    if (e) release_element(e);
    return nullptr;
  }
  auto* j = dynamic_cast<Job*>(e);
  if (!j) {
    release_element(e);
    return nullptr;
  }
  // The caller adopts the reference.
  return Ref<Job>(j, "LocalJobStartTransaction::decode_job").release();
}

// Whether an instance of task t is placed on the machine named local.
bool runs_here(Task& t, const string& local) {
  for (int i = 0; i < t.taskInstanceCount(); ++i) {
    TaskInstance* ti = t.taskInstance(i);
    if (ti && Machine::nameCompare(ti->machineName().c_str(), local.c_str()) == 0) return true;
  }
  return false;
}
}  // namespace

LocalJobStartTransaction::LocalJobStartTransaction(Job* full, Semaphore* semaphore, int& status,
                                                   HierarchicalCommunique& h)
    : OutboundTransAction(LocalJobStartCmd, SockStream),
      _semaphore(semaphore),
      full_job(full, __PRETTY_FUNCTION__),
      _status(&status),
      hic(&h) {
  status = 1;
}

LocalJobStartTransaction::~LocalJobStartTransaction() {
  job.reset(__PRETTY_FUNCTION__);
  full_job.reset(__PRETTY_FUNCTION__);
  if (_semaphore) _semaphore->v();
}

void LocalJobStartTransaction::set_thread_control() { Thread::loseControl(); }

int LocalJobStartTransaction::enableRoute(Element* e) {
  string local = local_host_name();
  switch (static_cast<int>(e->sub_type())) {
    case CV_NodeType: {
      auto* n = dynamic_cast<Node*>(e);
      if (!n) return 1;
      MachineAttrSet<NodeMachineUsage>::cursor_t c = nullptr;
      for (CvMachine* m = n->machines().first(c); m; m = n->machines().next(c)) {
        if (Machine::nameCompare(m->name(), local.c_str()) == 0) {
          dprintfx(D_TRANSACTION, "JOB_START: Step is received on node  %s.\n", local.c_str());
          return 1;
        }
        dprintfx(D_TRANSACTION, "JOB_START: Local machine is %s, the first machine in the node object is %s.\n",
                 local.c_str(), m->name());
      }
      dprintfx(D_TRANSACTION, "JOB_START: Node type is not received.\n");
      return 0;
    }
    case CV_TaskType: {
      auto* t = dynamic_cast<Task*>(e);
      if (t && oldest_cv_version >= CV_VERSION_JOB_BUFFER && t->isMaster()) {
        // Only the machine of the master task's instance runs it: that is
        // where the scheduling daemon orders its start. The tree may have
        // several top nodes, and a top node that took the master task
        // without running it would end the step at its first task's end.
        if (!runs_here(*t, local)) return 0;
        dprintfx(D_TRANSACTION, "JOB_START_ORDER: Master Task is sent to root Node.\n");
      }
      return 1;
    }
    case CV_MachineType: {
      auto* m = dynamic_cast<Machine*>(e);
      if (!m) return 1;
      if (Machine::nameCompare(m->name(), local.c_str()) != 0) return 0;
      dprintfx(D_TRANSACTION, "JOB_START: Comparing local machine %s with %s.\n", local.c_str(), m->name());
      return 1;
    }
    default:
      return 1;
  }
}

void LocalJobStartTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  if (oldest_cv_version < CV_VERSION_JOB_BUFFER) {
    dprintfx(D_HIERARCHICAL, "JOB_START: job buffer is disabled.\n");
  } else {
    dprintfx(D_HIERARCHICAL, "JOB_START: job buffer is enabled.\n");
    full_job.reset(fn);
    full_job = Ref<Job>::adopt(
        data ? decode_job(std::string(data->begin(), data->end()), kBufferRoute, oldest_cv_version) : nullptr,
        fn);
    dprintfx(D_HIERARCHICAL, "JOB_START: full_job is routed out of from the job buffer.\n");
  }
  Job::cursor_t c = nullptr;
  if (!full_job || !full_job->getFirstJobStep(c)) {
    dprintfx(D_ALWAYS, "JOB_START: The Job received has no steps.\n");
    *_status = HierarchicalData::HIC_COMM_ERROR;
    return;
  }

  StarterTable& table = Startd::theStartd->Starters;
  TracedLock g(table.hic_lock, TracedLock::READ, fn, __LINE__, "HIC");
  // Only this node's part of the job is written: the route filter above
  // is asked about the elements that consult it.
  auto* out = new BufferFileDesc;
  bool encoded;
  {
    CvStream s(out);
    s.encode();
    s.routeFlag(kStartdRoute);
    s.setCommonVersion(CV_PROTOCOL_VERSION);
    TransAction* before = set_current_route_transaction(this);
    Element* e = full_job.get();
    encoded = s.route(e) && s.endofrecord(1);
    set_current_route_transaction(before);
    if (encoded) {
      dprintfx(D_TRANSACTION, "Buffering the Job Object is completed successfully.\n");
      job.reset(fn);
      job = Ref<Job>::adopt(decode_job(out->bytes(), kStartdRoute, CV_PROTOCOL_VERSION), fn);
    }
  }
  int result = 99;  // no admission result
  if (!encoded) {
    dprintfx(D_ALWAYS, "JOB_START: Job cannot be send to buffer.\n");
    *_status = HierarchicalData::HIC_COMM_ERROR;
  } else if (!job) {
    dprintfx(D_ALWAYS, "Rebuilding the Job from buffer is failed.\n");
    *_status = HierarchicalData::HIC_COMM_ERROR;
  } else {
    dprintfx(D_TRANSACTION, "Rebuild the trimmed Job Object  from buffer Stream.\n");
    result = admit();
  }
  g.release();

  switch (result) {
    case 1:
      // Without network tables the local tables are built at once: the
      // step is started now.
      table.start_job_request(step);
      break;
    case -1:
      *_status = HierarchicalData::HIC_STEP_ALREADY_RUNNING;
      break;
    case 0:
      *_status = HierarchicalData::HIC_UNABLE_TO_START_STEP;
      break;
    default:
      break;
  }
  if (step) step->unref(fn);
  step = nullptr;
}

void LocalJobStartTransaction::placeInTree() {
  const char* fn = __PRETTY_FUNCTION__;
  // The framework counts the scheduling daemon as depth 0: the step's tree
  // has its top nodes at level 0, whose parent is the scheduling daemon.
  // The parent is the daemon that delivered the message (admit checked
  // that the message names the same).
  step->_parent_node = sender_host;
  step->_children = hic->children();
  step->_level = hic->depth() > 0 ? hic->depth() - 1 : 0;
  // A node below the top opens its stream to the parent's execution daemon
  // now, before its first report goes up the tree; the framework keeps no
  // re-usable connections to ask for besides.
  if (oldest_cv_version >= CV_VERSION_JOB_BUFFER && step->_level > 0 && !step->_parent_node.empty()) {
    int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : 9611;
    auto* t = new OpenStreamOutboundTransaction;
    Ref<OpenStreamOutboundTransaction> held(t, fn);
    dprintfx(D_HIERARCHICAL, "JOB_START: Step %s opens its stream to its parent node %s.\n", step->id().c_str(),
             step->_parent_node.c_str());
    if (!Startd::theStartd->queueSchedd(step->_parent_node, t, port))
      dprintfx(D_ALWAYS, "JOB_START: Step %s cannot open a stream to its parent node %s.\n", step->id().c_str(),
               step->_parent_node.c_str());
  }
  dprintfx(D_HIERARCHICAL, "The Step is received from node (%s) Hierarchically.\n", step->_parent_node.c_str());
  dprintfx(D_HIERARCHICAL, "The Job is sent to  (%d) children  Hierarchically.\n", step->_children);
  dprintfx(D_HIERARCHICAL, "My current level in Hierarchical Tree is (%d).\n", step->_level);
  step->all_children = hic->destinations();
}

int LocalJobStartTransaction::admit() {
  const char* fn = __PRETTY_FUNCTION__;
  Job::cursor_t c = nullptr;
  step = dynamic_cast<StartdStep*>(job->getFirstJobStep(c));
  if (!step) {
    dprintfx(D_ALWAYS, "JOB_START: The Job received has no steps.\n");
    *_status = HierarchicalData::HIC_COMM_ERROR;
    return 99;
  }
  step->ref(fn);
  // The node's statuses and usages go to its parent: that is the daemon
  // whose connection delivered the message, never one the message names.
  if (sender_host.empty() || Machine::nameCompare(hic->parent().c_str(), sender_host.c_str()) != 0) {
    dprintfx(D_ALWAYS,
             "JOB_START: Start order for step %s refused: it names %s as the parent but came from %s.\n",
             step->id().c_str(), hic->parent().c_str(),
             sender_host.empty() ? "no known peer" : sender_host.c_str());
    *_status = HierarchicalData::HIC_COMM_ERROR;
    return 99;
  }
  // At the first level the sender is the scheduling daemon itself; below it
  // the message names its originator.
  const string& from = hic->depth() <= 1 ? sender_host : hic->originator();
  if (Machine::nameCompare(from.c_str(), job->scheddHost().c_str()) != 0) {
    dprintfx(D_ALWAYS, "JOB_START: Start order for step %s from %s refused: the job's scheduling daemon is %s.\n",
             step->id().c_str(), from.c_str(), job->scheddHost().c_str());
    return 0;
  }
  if (!startd_step_id_is_safe(step->id())) {
    dprintfx(D_ALWAYS, "JOB_START: Step id \"%s\" cannot name a file here; start order refused.\n",
             step->id().c_str());
    return 0;
  }
  time_t dispatch = step->dispatchTime();
  dprintfx(D_TRANSACTION, "JOB_START: Step %s (dispatched at %s) received from schedd.\n", step->id().c_str(),
           dispatch ? time_text(dispatch).c_str() : "UNKNOWN");
  if (step->jobKey() != -1)
    dprintfx(D_TRANSACTION, "JOB_START: Step %s, is assigned job key %d.\n", step->id().c_str(), step->jobKey());
  placeInTree();
  if (step->initialize() == 1) return 0;
  int r = step->accept_start_job_request();
  if (r == 1) {
    step->_fan_out = hic->fanout();
    r = Startd::theStartd->Starters.addEntry(step);
  }
  return r;
}
