#include "CvConfigToShm.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "Configurator.h"
#include "MasterProcess.h"
#include "SecureEnv.h"
#include "ShmKeyLine.h"
#include "SysvSegments.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/DBObj.h"
#include "base_class/TCV_Cluster.h"
#include "base_class/TCV_Stanza.h"
#include "base_class/TCV_StanzaKeyword.h"
#include "base_class/TxObject.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvConfigParser.h"
#include "config/CvConfigStats.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachineGroup.h"
#include "config/CvShmConfig.h"
#include "config/RawConfigBuffers.h"
#include "dbconfig/ConfigStore.h"
#include "dbconfig/CvConfigDB.h"
#include "dbconfig/CvrConfigSession.h"
#include "fwork/AllCommands.h"
#include "fwork/ConfigHold.h"
#include "fwork/CvConfigOutboundTx.h"
#include "fwork/RawConfigExchange.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "thread/LockTrace.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {

constexpr int kMaxKeyTries = 255;
const char kReadSig[] = "virtual int CvConfigToShm::read(CV_Type)";
const char kDeleteSig[] = "virtual int CvConfigToShm::deleteShm(key_t, int*, int*)";

// The handle of read: detached, unlocked and released on every way out.
struct HeldSegment {
  std::unique_ptr<CvShmConfig> shm;
  void release() {
    if (!shm) return;
    shm->detachShm();
    shm->unlock();
    shm.reset();
  }
  ~HeldSegment() { release(); }
};

// The check that the configuration database holds the schema the
// configurator reads: the cluster, stanza and keyword tables each answer a
// query of their first column. 0, or -1.
int verify_db_version() {
  TxObject tx(DBConnectionPool::Instance());
  if (!tx.getConnection()) return -1;
  TCV_Cluster cluster;
  cluster._columns = 1ULL << TCV_Cluster::CLUSTERID;
  TCV_Stanza stanza;
  stanza._columns = 1ULL << TCV_Stanza::CLUSTERID;
  TCV_StanzaKeyword keyword;
  keyword._columns = 1ULL << TCV_StanzaKeyword::CLUSTERID;
  for (DBObj* row : std::initializer_list<DBObj*>{&cluster, &stanza, &keyword}) {
    if (tx.query(*row, nullptr, false) != 0) return -1;
    tx.close(*row);
  }
  return 0;
}

// The stanzas as read from the database carry no line numbers: they get
// those of the configuration's text form (ConfigStore::text, the global
// keywords first without a header), so that a message names a line of what
// cvrconfig -s -d shows.
void number_as_text(std::vector<CvConfigParser::Block>& blocks) {
  int n = 0;
  for (CvConfigParser::Block& b : blocks) {
    bool global = b.kind == CV_ClusterType && b.label == "default";
    b.number = global ? 0 : ++n;
    for (CvConfigParser::Line& l : b.lines) l.number = ++n;
  }
}

// The text of one stanza as -D prints it.
void append_stanza(string& out, CvConfig* c) {
  if (auto* k = dynamic_cast<CvKeywordStanza*>(c)) {
    out += c->getMyName();
    out += "\n";
    for (const auto& [key, value] : k->keywords()) {
      out += "   ";
      out += key.c_str();
      out += " = ";
      out += value.c_str();
      out += "\n";
    }
    return;
  }
  string s;
  out += c->to_string(s);
}

// Makes every stanza of the cluster buffer of a segment a cluster stanza of
// this process and the "default" one the local cluster; false when the
// buffer does not decode.
bool read_cluster_buffer(const std::string& bytes) {
  CvStream in(new BufferFileDesc(bytes));
  in.decode();
  in.routeFlag(0xDA000000u | ShmCmd);
  for (;;) {
    Element* e = nullptr;
    if (!Element::route_decode(in, e) || !e) return false;
    if (e->type() != CV_StringType) {
      e->deallocate();
      return true;
    }
    string name;
    e->to_string(name);
    e->deallocate();
    // The tree keeps the stanza (and its only reference).
    CvConfig* c = CvConfig::add_stanza(name, CV_ClusterType);
    if (!c) return false;
    Element& into = *c;
    if (!in.route(into)) return false;
    if (name == "default")
      if (auto* cluster = dynamic_cast<CvCluster*>(c)) CvConfig::set_this_cluster(cluster);
  }
}

// The errno of a call that failed, as the messages give it.
std::string errno_text(int e) {
  return string::format("errno = %d [%s]", e, strerror(e)).c_str();
}

string local_host_name() {
  char host[1024] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return string();
  return string(host);
}

}  // namespace

CvConfigToShm::CvConfigToShm() : datum_list(9) {}

CvConfigToShm::~CvConfigToShm() {
  clearDatumList();
}

bool CvConfigToShm::obtainMasterConfig() {
  const char* env = configurator_env(CvMasterConfig::kPathVariable);
  master_path_ = env && *env ? string(env) : string(CvMasterConfig::kDefaultPath);
  auto m = std::make_unique<CvMasterConfig>();
  try {
    m->read(master_path_);
  } catch (CvError* e) {
    dprintfx(D_CONFIGURATOR, "%s\n", e->text().c_str());
    delete e;
    return false;
  }
  master_ = std::move(m);
  return true;
}

string CvConfigToShm::masterFilePath() const {
  return master_ ? master_->file() : master_path_;
}

void CvConfigToShm::getRawConfigFromFiles() {
  if (!master_)
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Unable to obtain master configuration data.\n",
                      dprintf_command());
  master_->read(master_path_);
  if (master_->config().length() == 0)
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%s: no CorvaConfig names the cluster configuration file", master_->file().c_str());
  CvConfigParser parser;
  parser.parse_file(master_->config());
  for (const std::string& w : parser.warnings()) dprintfx(D_CONFIGURATOR, "%s\n", w.c_str());
  CvConfig::initialize_default();
}

int CvConfigToShm::getRawConfigFromDB() {
  if (!master_)
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Unable to obtain master configuration data.\n",
                      dprintf_command());
  const std::string dsn = master_->db().c_str();
  const std::string cluster_name = CvrConfigSession::local_cluster_name();
  auto failed = [&](const std::string& why) {
    return new CvError(1, CvError::SEVERROR, nullptr, "%s: %s\n", dprintf_command(), why.c_str());
  };
  std::vector<CvConfigParser::Block> blocks;
  int cluster = 0;
  {
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.getConnection())
      throw new CvError(1, CvError::SEVERROR, nullptr, 60, 2,
                        "%1$s: 2544-002 Cannot get a connection from the database connection pool.\n",
                        dprintf_command());
    // One transaction, so that the stanzas are read as one change left them.
    if (tx.setAutoCommit(false) != 0)
      throw failed("Cannot begin a read of the configuration database " + dsn + ".");
    ConfigStore store(tx);
    cluster = store.clusterId(cluster_name, false);
    if (cluster < 0) throw failed("Cannot read the cluster table of the configuration database " + dsn + ".");
    if (cluster == 0)
      throw failed("The configuration database " + dsn + " holds no configuration of cluster " +
                   cluster_name + "; initialise it with cvrconfig -i.");
    if (store.read(cluster, blocks) != 0)
      throw failed("Cannot read the stanzas of cluster " + cluster_name +
                   " from the configuration database " + dsn + ".");
    tx.rollback();
  }
  number_as_text(blocks);
  CvConfigParser parser;
  parser.apply_blocks(blocks, "the configuration database " + dsn);
  for (const std::string& w : parser.warnings()) dprintfx(D_CONFIGURATOR, "%s\n", w.c_str());
  CvConfig::initialize_default();
  return cluster;
}

key_t CvConfigToShm::firstKey() {
  if (!master_) return CvConfig::generateShmKey(1, masterFilePath());
  return CvConfig::firstShmKey(*master_, configurator_env("CORVA_SHM_KEY"));
}

int CvConfigToShm::read(int kind) {
  if (!master_)
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Unable to obtain master configuration data.\n",
                      dprintf_command());
  Configurator* prog = Configurator::theConfigurator;
  int flags = prog ? prog->options.config_flags : ConfiguratorOptions::kC;
  const string path = masterFilePath();

  // The segment: the first key, or the next generated one while the key is
  // held by a segment that is not a configuration segment.
  key_t key = firstKey();
  int t = 2;
  bool moved = false;
  HeldSegment held;
  for (;;) {
    try {
      held.shm = std::make_unique<CvShmConfig>(key, CvShmConfig::SHM_WRITE, 0, 0);
      held.shm->lock();
      held.shm->attachShm();
      if (held.shm->verifyShm()) break;
      dprintfx(D_CONFIGURATOR, "The shm 0x%08x is not a configuration segment; the next key is tried.\n",
               static_cast<unsigned>(key));
    } catch (CvError* e) {
      CvError::explain(e, D_ALWAYS);
      delete e;
    }
    held.release();
    if (t > kMaxKeyTries) {
      fprintf(stderr, "Reach the max retry count of generate shm key!\n");
      throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Reach the max retry count of generate shm key!",
                        kReadSig);
    }
    key = CvConfig::generateShmKey(t, path);
    ++t;
    moved = true;
  }

  // A new segment (a first run, or one that ended before publishing): the
  // machine's other configuration segments go.
  struct ipc_perm perm;
  if (held.shm->getShmPerm(perm) == 0 && (perm.mode & 0777) == 0700 && !configurator_env("CORVA_CONFIG")) {
    try {
      deleteShm(key, nullptr, nullptr);
    } catch (CvError* e) {
      delete e;
    }
  }

  const bool from_db = master_->source_is_db();
  const bool from_server = master_->source_is_server();
  if (from_db && !CvConfigDB::initDBConnectionPool(master_->db().c_str(), 5, 10)) {
    fflush(nullptr);
    ::exit(1);
  }

  // The database keeps no stamp of its last change that could be compared
  // cheaply: like a server's, a segment filled from it is never current,
  // so a change made with cvrconfig reaches the segment at the next run.
  if (!from_server && !from_db && kind == CV_MaxType) {
    CvConfigStats* now = CvConfigStats::snapshot(*master_, -1);
    now->get_ref(__PRETTY_FUNCTION__);
    int current = CvConfig::isUpToDate(*held.shm, *now);
    now->rel_ref(__PRETTY_FUNCTION__);
    if (current) {
      held.release();
      if (!(flags & (ConfiguratorOptions::kRaw | ConfiguratorOptions::kRefine))) return 0;
    }
  }

  // The statistics of the files as they stand before the read: a file that
  // changes while it is read makes the segment out of date, never the other
  // way round.
  Ref<CvConfigStats> stats(CvConfigStats::snapshot(*master_, -1), __PRETTY_FUNCTION__);

  // Read from the source.
  if (from_db) {
    // A schema that is not current cannot be read as this one: its read
    // would only fail on what the schema lacks, so the schema is what the
    // message names.
    if (verify_db_version() < 0)
      throw new CvError(
          1, CvError::SEVERROR, nullptr, 60, 19,
          "%1$s: 2544-019 The Corvane database schema is not current. Run the cvdbupdate command to "
          "install the current schema.\n",
          dprintf_command());
    stats->db_cluster_id = getRawConfigFromDB();
  } else if (from_server) {
    getRawConfigFromServer();
  } else {
    getRawConfigFromFiles();
  }

  if (flags & ConfiguratorOptions::kRaw) {
    datum_list.resize(RawConfigBuffers::RAW_CONFIG_BUFFER_COUNT);
    prepareRawConfigBuffers();
    prog->sendRawConfigBuffs(datum_list);
    clearDatumList();
  }

  if (!held.shm && !(flags & ConfiguratorOptions::kRefine)) return 0;
  if (from_db && (flags & ConfiguratorOptions::kRegister)) {
    string host = local_host_name();
    CvConfigDB::registerHost(host, host);
  }
  if (!held.shm) return 0;

  if (kind == CV_MaxType) {
    // The key line changes the master file: its stamp is taken again, so
    // that the next run finds the segment current.
    if (moved && saveShmKey(key, master_->file()) == 0) stats->master = FileStamp::of(master_->file());
    // The six lists, then the machine, adapter and region stanzas and the
    // fields the files gave.
    datum_list.resize(CvShmConfig::kBufferCount);
    prepareShmBuffers(ShmCmd);
    copyToSharedSegment(stats.get(), held.shm.get());
  } else {
    displayConfStanza(kind);
  }
  return 0;
}

void CvConfigToShm::prepareShmBuffers(int code) {
  std::vector<std::string> lists;
  RawConfigBuffers::ListFailure failed;
  {
    ConfigHold hold(__PRETTY_FUNCTION__);
    lists = RawConfigBuffers::encodeSegmentLists(0xDA000000u | (static_cast<unsigned>(code) & 0xFFFFFFu),
                                                 &failed);
  }
  // A list cut short is never published.
  if (failed.index >= 0 && failed.index < RawConfigBuffers::SEGMENT_LIST_COUNT) {
    static const char* const kClassOf[RawConfigBuffers::SEGMENT_LIST_COUNT] = {
        "CvClass",   "CvUser",    "CvGroup",   "CvMCluster", "CvMachineGroup",
        "CvCluster", "CvMachine", "CvAdapter", "CvRegion",   "given fields"};
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      failed.what == RawConfigBuffers::ListFailure::kKey
                          ? "%s: Error routing %s key, %s, into buffer.\n"
                          : "%s: Error routing %s object, %s, into buffer.\n",
                      dprintf_command(), kClassOf[failed.index], failed.name.c_str());
  }
  if (datum_list.size() < lists.size()) datum_list.resize(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) datum_list[i] = std::move(lists[i]);
}

int CvConfigToShm::copyToSharedSegment(CvConfigStats* stats, CvShmConfig* shm) {
  // Never a segment that readers cannot decode whole.
  if (datum_list.size() < CvShmConfig::kBufferCount)
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%s: %d of the %d buffers of the shm 0x%08x are prepared.\n", dprintf_command(),
                      static_cast<int>(datum_list.size()), static_cast<int>(CvShmConfig::kBufferCount),
                      static_cast<unsigned>(shm->key()));
  const unsigned key = static_cast<unsigned>(shm->key());
  std::vector<std::string> lists(datum_list.begin(), datum_list.begin() + CvShmConfig::kBufferCount);
  // Nothing of the write is in the segment when this fails: it keeps what
  // it held, published or not.
  if (shm->updateConfigSourceData(stats, lists) != 0)
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%s: Unable to write the configuration statistics into the shm 0x%08x: %s.\n",
                      dprintf_command(), key, shm->lastError().c_str());
  for (uint32_t i = 0; i < CvShmConfig::kBufferCount; ++i) {
    if (shm->writeBuffer(lists[i], CvShmConfig::kListKinds[i]) == 0) continue;
    // Part of the write is in the segment: it is never left published so.
    // Its sequence stays odd, and the next run takes it for a new segment
    // and writes it whole.
    std::string why = shm->lastError();
    const std::string left = shm->setShmMode(0700) == 0 ? "it is left unpublished (0700)"
                                                         : "it cannot be left unpublished: " + errno_text(errno);
    throw new CvError(1, CvError::SEVERROR, nullptr,
                      "%s: Unable to write buffer %d into the shm 0x%08x: %s; %s.\n", dprintf_command(),
                      static_cast<int>(i), key, why.c_str(), left.c_str());
  }
  shm->endWrite();
  if (shm->setShmMode(0744) != 0)
    throw new CvError(1, CvError::SEVERROR, nullptr, "%s: Unable to publish the shm 0x%08x (mode 0744): %s.\n",
                      dprintf_command(), key, errno_text(errno).c_str());
  return 0;
}

int CvConfigToShm::saveShmKey(int key, const string& master_file) {
  if (save_shm_key(key, master_file.c_str()) == 0) return 0;
  dprintfx(D_ALWAYS, "%s: Cannot save CorvaConfigShmKey = %d in %s: %s\n", dprintf_command(), key,
           master_file.c_str(), strerror(errno));
  return -1;
}

void CvConfigToShm::displayConfStanza(int kind) {
  if (kind == CV_MaxType) return;
  string text;
  switch (kind) {
    case CV_ClassType:
    case CV_ClusterType:
    case CV_GroupType:
    case CV_UserType: {
      BTreePath<CvConfig, string>* path = CvConfig::select_tree(kind);
      if (!path) break;
      const char* label = kind == CV_ClassType     ? "CvClass"
                          : kind == CV_ClusterType ? "CvCluster"
                          : kind == CV_GroupType   ? "CvGroup"
                                                   : "CvUser";
      TracedLock g(path->lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, label);
      BT_Path::Levels levels(0, 5);
      for (CvConfig* c = path->locate_first(levels); c; c = path->locate_next(levels)) append_stanza(text, c);
      break;
    }
    case CV_MachineGroupType: {
      TracedLock g(CvMachineGroup::CvMachineGroupSync, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__,
                   "CvMachineGroupSync");
      if (CvMachineGroup::default_values) append_stanza(text, CvMachineGroup::default_values);
      BT_Path::Levels levels(0, 5);
      BTreePath<CvMachineGroup, string>& path = CvMachineGroup::machinegroupNamePath();
      for (CvMachineGroup* mg = path.locate_first(levels); mg; mg = path.locate_next(levels))
        if (mg != CvMachineGroup::default_values) append_stanza(text, mg);
      break;
    }
    default:
      break;
  }
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

int CvConfigToShm::deleteShm(key_t stick_key, int* rm_sem_cnt, int* rm_shm_cnt) {
  if (rm_sem_cnt) *rm_sem_cnt = 0;
  if (rm_shm_cnt) *rm_shm_cnt = 0;
  for (const SysvSegment& seg : read_sysv_segments()) {
    key_t key = seg.key;
    if (key == IPC_PRIVATE || key == static_cast<key_t>(-1) || key == stick_key) continue;
    shmid_ds st;
    if (shmctl(seg.shmid, IPC_STAT, &st) != 0) {
      dprintfx(D_CONFIGURATOR, "%s: Error occurs while invoking shmctl! errno = %d [%s].\n", kDeleteSig,
               errno, strerror(errno));
      continue;
    }
    int sem_id = semget(key, 0, 0);
    if (sem_id < 0 && errno != ENOENT && errno != EINVAL) {
      dprintfx(D_CONFIGURATOR, "%s: Error occurs while invoking semget! errno = %d [%s].\n", kDeleteSig,
               errno, strerror(errno));
      continue;
    }
    dprintfx(D_CONFIGURATOR, "key: 0x%08x, sem_id = %d, shm_id = %d\n", static_cast<unsigned>(key), sem_id,
             seg.shmid);
    std::unique_ptr<CvShmConfig> shm;
    try {
      // The segment examined above, whatever the key names by now.
      shm = std::make_unique<CvShmConfig>(key, seg.shmid);
      shm->attachShm();
      // Root's segment under no other user's semaphore set.
      bool ours = (shm->verifyShm() || shm->olderLayout()) && !shm->foreignSemaphore();
      shm->detachShm();
      if (ours && shm->semId() >= 0) {
        shm->lock();
        shm->attachShm();
        ours = shm->verifyShm() || shm->olderLayout();
        shm->detachShm();
      }
      if (!ours) {
        dprintfx(D_CONFIGURATOR, "The shm %d/0x%08x is not belong to CV, ignor it.\n", seg.shmid,
                 static_cast<unsigned>(key));
        continue;
      }
    } catch (CvError* e) {
      dprintfx(D_CONFIGURATOR, "%s\n", e->text().c_str());
      delete e;
      continue;
    }
    int id = shm->shmId();
    shm->setShmMode(0700);
    if (shmctl(id, IPC_STAT, &st) == 0 && st.shm_nattch != 0) {
      dprintfx(D_CONFIGURATOR, "Waiting for the shm %d(0x%08x)...\n", id, static_cast<unsigned>(key));
      sleep(5);
      if (shmctl(id, IPC_STAT, &st) == 0 && st.shm_nattch != 0)
        dprintfx(D_CONFIGURATOR,
                 "WARNING: The shm %d(0x%08x) is still been attached with bad behave process.\n", id,
                 static_cast<unsigned>(key));
    }
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
      dprintfx(D_CONFIGURATOR, "%s: Error occurs while invoking shmctl! errno = %d [%s].\n", kDeleteSig,
               errno, strerror(errno));
      continue;
    }
    if (rm_shm_cnt) ++*rm_shm_cnt;
    if (shm->semId() >= 0) {
      if (semctl(shm->semId(), 0, IPC_RMID) != 0) {
        dprintfx(D_CONFIGURATOR, "%s: Error occurs while invoking semctl! errno = %d [%s].\n", kDeleteSig,
                 errno, strerror(errno));
      } else {
        shm->forgetSemaphore();
        if (rm_sem_cnt) ++*rm_sem_cnt;
      }
    }
  }
  return 0;
}

int CvConfigToShm::updateShm() {
  Configurator* prog = Configurator::theConfigurator;
  int option = prog ? prog->options.update_option : ConfiguratorOptions::kNoUpdate;
  if (option != ConfiguratorOptions::kStop && option != ConfiguratorOptions::kRecycle &&
      option != ConfiguratorOptions::kReconfig)
    return 1;

  // The master: the executable of BIN in the configuration (a machine
  // configured from the database or from servers: the configuration its
  // segment holds), else the one beside this program.
  string bin;
  if (master_ && !master_->source_is_server() && !master_->source_is_db()) {
    try {
      if (!CvConfig::this_cluster) getRawConfigFromFiles();
    } catch (CvError* e) {
      dprintfx(D_CONFIGURATOR, "%s\n", e->text().c_str());
      delete e;
    }
  } else if (master_ && !CvConfig::this_cluster) {
    readClusterFromSegment();
  }
  if (CvConfig::this_cluster) bin = CvConfig::this_cluster->get_string(CV_VarCvClusterBin);
  if (bin.empty()) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      std::string dir(self, static_cast<size_t>(n));
      bin = dir.substr(0, dir.rfind('/')).c_str();
    }
  }
  std::vector<uid_t> uids{0};
  if (master_) {
    if (passwd* pw = getpwnam(master_->userid().c_str())) uids.push_back(pw->pw_uid);
  }
  pid_t pid = find_master_process(std::string(bin.c_str()) + "/Corva_master", uids);

  if (pid < 1) {
    dprintfx(D_CONFIGURATOR, "Deleting shared memory\n");
    return deleteShm(0, nullptr, nullptr);
  }
  int sig = SIGTERM;
  const char* name = "SIGTERM";
  if (option == ConfiguratorOptions::kRecycle) {
    dprintfx(D_CONFIGURATOR, "Sending SIGINT(recycle) to Corva_master(%d) and other daemons\n", pid);
    sig = SIGINT;
    name = "SIGINT";
  } else if (option == ConfiguratorOptions::kReconfig) {
    dprintfx(D_CONFIGURATOR, "Sending SIGHUP(reconfig) to Corva_master(%d)\n", pid);
    sig = SIGHUP;
    name = "SIGHUP";
  } else {
    dprintfx(D_CONFIGURATOR, "Sending SIGTERM(shutdown) to Corva_master(%d)\n", pid);
  }
  if (kill(pid, sig) != 0) {
    dprintfx(D_ALWAYS | D_NOHEADER, "%s to Corva_master pid %d failed. errno=%d\n", name, pid, errno);
    return 1;
  }
  return 0;
}

int CvConfigToShm::getRawConfigFromServer() {
  Configurator* prog = Configurator::theConfigurator;
  bool s_option = prog && (prog->options.config_flags & ConfiguratorOptions::kRegister);
  return RawConfigExchange::getRawConfigFromServer(*master_, s_option);
}

int CvConfigToShm::prepareRawConfigBuffers() {
  std::vector<std::string> raw;
  {
    ConfigHold hold(__PRETTY_FUNCTION__);
    raw = RawConfigExchange::prepareRawConfigBuffers();
  }
  datum_list = std::move(raw);
  return 0;
}

bool CvConfigToShm::readClusterFromSegment() {
  try {
    CvShmConfig shm(firstKey(), CvShmConfig::SHM_READ, 0, 0);
    shm.attachShm();
    std::string cluster;
    return shm.verifyShm() && shm.readBuffer(CV_ClusterType, cluster) && read_cluster_buffer(cluster);
  } catch (CvError* e) {
    dprintfx(D_CONFIGURATOR, "%s\n", e->text().c_str());
    delete e;
    return false;
  }
}

void CvConfigToShm::deregisterLocalHost() {
  if (!master_) return;
  // The configuration as the segment holds it.
  if (!readClusterFromSegment()) return;
  string host = local_host_name();
  if (master_->source_is_db()) {
    if (!CvConfigDB::initDBConnectionPool(master_->db().c_str(), 1, 2)) {
      fflush(nullptr);
      ::exit(1);
    }
    dprintfx(D_CONFIGURATOR, "Deregistering host %s\n", host.c_str());
    CvConfigDB::deregisterHost(host);
  } else if (master_->source_is_server()) {
    dprintfx(D_CONFIGURATOR, "Sending deregister transaction to config host\n");
    int rc = RawConfigExchange::deregisterAtServer(*master_);
    dprintfx(D_CONFIGURATOR, "Deregister transaction rc=%d\n", rc == 0 ? 1 : rc);
  }
}
