/*
 * Checks the cluster object's settings and the answers it derives from them: defaults, keyword
 * lookup, change marks, and the values worked out from permission text, accounting words and the
 * spool directory. A filled cluster is also sent through memory and through a socket pair and
 * compared field by field. The tests around multicluster objects follow reference counts, because
 * the cluster's getters hand out references that the caller has to release.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMCluster.h"
#include "config/tests/ConfigTestSupport.h"
#include "thread/FileDesc.h"
#include "util/testing/CaptureLog.h"

using namespace config_test;

namespace {
// Records the requests the multicluster object passes on.
class RecordingMCluster : public CvMCluster {
 public:
  // Keeps the target and does nothing more, so the test can see who was asked without any contact
  // being made.
  void requestRemoteCMContact(CvMCluster* target) override { asked = target; }
  CvMCluster* asked = nullptr;
};
}  // namespace

TEST(CvClusterTest, PortsAndSwitchesStartAtTheirDefaults) {
  CvCluster c;
  EXPECT_EQ(c.sub_type(), CV_ClusterType);
  EXPECT_STREQ(c.type_name(), "CvCluster");
  EXPECT_EQ(c.get_schedd_stream_port(), 9605);
  EXPECT_EQ(c.get_schedd_status_port(), 9606);
  EXPECT_EQ(c.get_startd_stream_port(), 9611);
  EXPECT_EQ(c.get_startd_dgram_port(), 9615);
  EXPECT_EQ(c.get_master_stream_port(), 9616);
  EXPECT_EQ(c.get_master_dgram_port(), 9617);
  EXPECT_EQ(c.get_resd_stream_port(), 9618);
  EXPECT_EQ(c.get_regmgr_stream_port(), 9680);
  EXPECT_EQ(c.get_config_service_port(), 9601);
  EXPECT_EQ(c.internalDaemonSocketFamily(), AfInet);
  EXPECT_EQ(c.get_int(CV_VarMaxJobReject), 3) << "rejects are limited";
  EXPECT_NE(c.get_int(CV_VarActionOnMaxReject), 0) << "the step at the limit is held";
  EXPECT_STREQ(c.get_primary_resd().c_str(), "");
  EXPECT_EQ(CvCluster::fieldTable().findByKey("SCHEDD_INTERVAL")->id, CV_VarScheddInterval);
  EXPECT_EQ(CvCluster::fieldTable().findByKey("NO_SUCH_KEY"), nullptr);
  EXPECT_EQ(CvCluster::fieldTable().findByKey("MAX_JOB_REJECT")->id, CV_VarMaxJobReject);
  EXPECT_EQ(CvCluster::fieldTable().findByKey("ACTION_ON_MAX_REJECT")->id, CV_VarActionOnMaxReject);
  EXPECT_EQ(CvCluster::fieldTable().findByKey("FAIR_SHARE_INTERVAL")->id, CV_VarFairShareInterval);
  EXPECT_EQ(c.get_int(CV_VarFairShareInterval), 0) << "fair share is off";
  // The RAS loading program's interpreter is never a name to look up.
  EXPECT_STREQ(c.get_string(CV_VarRASInterpreter).c_str(), "/usr/bin/python");
  EXPECT_EQ(CvCluster::fieldTable().findByKey("RAS_INTERPRETER")->id, CV_VarRASInterpreter);
  EXPECT_EQ(CvCluster::fieldTable().findByKey("CKPT_CLEANUP_PROGRAM")->id, CV_VarCkptCleanupProgram);
}

TEST(CvClusterTest, RoundTripsThroughMemoryAndASocketPairWithEveryFieldSet) {
  CvCluster sent;
  sent.setMyName("cv_cluster");
  // The values must differ from the defaults in every field. The comparison with a fresh cluster
  // below proves it, since a field left at its default could be lost on the way unnoticed.
  fill_all(sent, 17);
  CvCluster fresh;
  ASSERT_EQ(differing_fields(sent, fresh).size(), static_cast<size_t>(CvCluster::fieldTable().size()));

  auto s = decoder(encode_element(&sent));
  // A null pointer makes the decode create the object from the type in the record. The test then
  // owns it and releases it after the comparison.
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(*s, e));
  auto* got = dynamic_cast<CvCluster*>(e);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->getMyName().c_str(), "cv_cluster");
  EXPECT_TRUE(differing_fields(sent, *got).empty());
  release_element(e);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream out(new FileDesc(sv[0]));
  CvStream in(new FileDesc(sv[1]));
  out.encode();
  in.decode();
  // Both ends run in this thread, so the whole record is written and ended before reading begins.
  // This time the decode fills an existing cluster instead of making one.
  Element* body = &sent;
  ASSERT_TRUE(out.route(body) && out.endofrecord(1));
  CvCluster received;
  Element* into = &received;
  ASSERT_TRUE(Element::route_decode(in, into));
  EXPECT_TRUE(differing_fields(sent, received).empty());
}

TEST(CvClusterTest, SettersMarkOnlyRealChanges) {
  CvCluster c;
  // 0 and the empty string are already the values of these fields, so setting them marks nothing.
  c.set_machine_authenticate(0);
  c.set_resource_manager("");
  EXPECT_FALSE(c.changeBits()->anyChangeBitSet());
  c.set_machine_authenticate(1);
  c.set_resource_manager("rm.example");
  EXPECT_EQ(c.changeBits()->changedSpecifications(),
            (std::vector<CV_Specification>{CV_VarMachineAuthenticate, CV_VarResourceManager}));
  c.changeBits()->resetAllChangeBits();
  // A change is measured against the current value, not the default: going from 1 back to 0 marks
  // the field again.
  c.set_machine_authenticate(0);
  EXPECT_EQ(c.changeBits()->changedSpecifications(),
            std::vector<CV_Specification>{CV_VarMachineAuthenticate});
  EXPECT_EQ(c.changeBits()->bit(CV_VarHalcyonEnablement), 93);
}

TEST(CvClusterTest, PrimaryResourceManagerAndSavedLogs) {
  CvCluster c;
  Vector<string> rms(0, 5);
  rms.insert("rm1");
  rms.insert("rm2");
  // The primary resource manager is the first entry of the list.
  c.set_strings(CV_VarResourceManagerList, rms);
  EXPECT_STREQ(c.get_primary_resd().c_str(), "rm1");
  c.set_string(CV_VarSaveLogs, "/var/save");
  // The directory is stored but withheld until enableSavelogs gets a nonzero value; 0 hides it
  // again without clearing the field.
  EXPECT_STREQ(c.get_savelogs().c_str(), "");
  c.enableSavelogs(5);
  EXPECT_STREQ(c.get_savelogs().c_str(), "/var/save");
  c.enableSavelogs(0);
  EXPECT_STREQ(c.get_savelogs().c_str(), "");
}

// The text is read as octal, with or without a leading zero, and "0" is a valid mode. An empty
// text, a character that is no octal digit or a value above 0777 gives 0660; so "1777" falls back
// although all its digits are octal.
TEST(CvClusterTest, HistoryPermissionTextGivesTheMode) {
  struct Case {
    const char* text;
    int mode;
  } cases[] = {{"0640", 0640}, {"600", 0600}, {"777", 0777},   {"0", 0},      {"", 0660},
               {"0778", 0660}, {"rw-", 0660}, {"17777", 0660}, {"1777", 0660}};
  for (const auto& c : cases) EXPECT_EQ(CvCluster::CheckSetHistoryPermission(c.text), c.mode) << c.text;
}

// Both answers need the switch and an own cluster. Flag 1 makes it main and flag 2 local; with
// both set, as in flags 3, main wins and local is 0.
TEST(CvClusterTest, ScaleAcrossTestsFollowTheSwitchAndTheOwnClusterFlags) {
  struct Case {
    int multicluster;
    bool has_mcluster;
    int flags;
    int main;
    int local;
  } cases[] = {
      {0, true, 1, 0, 0}, {1, false, 1, 0, 0}, {1, true, 1, 1, 0},
      {1, true, 2, 0, 1}, {1, true, 3, 1, 0},  {1, true, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CvCluster cluster;
    cluster.set_multicluster(c.multicluster);
    if (c.has_mcluster) {
      auto* m = new CvMCluster;
      m->set_flags(c.flags, 0);
      cluster.setMCluster(m);
      // The one reference is the cluster's, taken by setMCluster.
      EXPECT_EQ(m->display_ref(), 1);
    }
    EXPECT_EQ(cluster.isScaleAcrossMain(), c.main);
    EXPECT_EQ(cluster.isScaleAcrossLocal(), c.local);
    if (c.has_mcluster) {
      // getMCluster adds a reference for the caller, which makes two with the cluster's own. A
      // higher count would mean that one of the scale-across tests had kept a reference.
      CvMCluster* m = cluster.getMCluster();
      EXPECT_EQ(m->display_ref(), 2) << "the tests released the references they took";
      m->rel_ref(nullptr);
    }
  }
}

TEST(CvClusterTest, RemoteContactRequestGoesToTheOwnClusterUnderTheTracedLock) {
  static const char kText[] = "void CvCluster::requestRemoteCMContact(CvMCluster*)";
  CvCluster cluster;
  CvMCluster target;
  cluster.requestRemoteCMContact(&target);  // no own cluster: nothing happens

  auto* own = new RecordingMCluster;
  cluster.setMCluster(own);
  // Capturing starts after setMCluster, so the text holds the locking of the request alone. The
  // messages are expected to give the function's signature both as the place and as the name of
  // the lock.
  CaptureLog log(D_LOCKING);
  cluster.requestRemoteCMContact(&target);
  EXPECT_EQ(own->asked, &target);
  std::string text = log.text();
  EXPECT_NE(text.find(std::string("LOCK: (") + kText + ", 1953) Attempting to lock " + kText + " for read."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("LOCK: (") + kText + ", 1957) Releasing lock on " + kText + "."),
            std::string::npos)
      << text;
}

TEST(CvClusterTest, RemoteAndMainClustersComeFromTheMulticlusterVector) {
  CvCluster cluster;
  const char* names[] = {"east", "west"};
  for (int i = 0; i < 2; ++i) {
    auto* m = new CvMCluster;
    m->setMyName(names[i]);
    if (i == 1) m->set_flags(CvMCluster::MAIN_SCALE_ACROSS, 0);
    // The vector's entries need a reference of their own, taken here by hand. getRemoteCluster
    // adds one for its caller, hence the count of 2 below and the release after it.
    m->get_ref(nullptr);
    cluster.getMClusterVector().insert(m);
  }
  CvMCluster* east = cluster.getRemoteCluster("east");
  ASSERT_NE(east, nullptr);
  EXPECT_EQ(east->display_ref(), 2);
  east->rel_ref(nullptr);
  EXPECT_EQ(cluster.getRemoteCluster("south"), nullptr);
  // The main cluster is found by its MAIN_SCALE_ACROSS flag, not by its place: west is second in
  // the vector and the only one that has it.
  CvMCluster* main = cluster.getMainCluster();
  ASSERT_NE(main, nullptr);
  EXPECT_STREQ(main->getMyName().c_str(), "west");
  main->rel_ref(nullptr);
}

TEST(CvClusterTest, FileSystemMonitorKeywordsAreOffUnlessSet) {
  struct Case {
    const char* key;
    CV_Specification id;
  } cases[] = {
      {"FS_INTERVAL", CV_VarCvClusterFSInterval},
      {"FS_NOTIFY_LOW", CV_VarCvClusterFSNotifyLow},
      {"FS_NOTIFY_HIGH", CV_VarCvClusterFSNotifyHigh},
      {"FS_SUSPEND_LOW", CV_VarCvClusterFSSuspendLow},
      {"FS_SUSPEND_HIGH", CV_VarCvClusterFSSuspendHigh},
      {"FS_TERMINATE_LOW", CV_VarCvClusterFSTerminateLow},
      {"FS_TERMINATE_HIGH", CV_VarCvClusterFSTerminateHigh},
      {"INODE_NOTIFY_LOW", CV_VarCvClusterInodeNotifyLow},
      {"INODE_NOTIFY_HIGH", CV_VarCvClusterInodeNotifyHigh},
      {"INODE_SUSPEND_LOW", CV_VarCvClusterInodeSuspendLow},
      {"INODE_SUSPEND_HIGH", CV_VarCvClusterInodeSuspendHigh},
      {"INODE_TERMINATE_LOW", CV_VarCvClusterInodeTerminateLow},
      {"INODE_TERMINATE_HIGH", CV_VarCvClusterInodeTerminateHigh},
  };
  for (const Case& c : cases) {
    const FieldSpec* f = CvCluster::fieldTable().findByKey(c.key);
    // Stops at a missing keyword, because the next lines read through the pointer.
    ASSERT_NE(f, nullptr) << c.key;
    EXPECT_EQ(f->id, c.id) << c.key;
    EXPECT_EQ(f->int_default, 0) << c.key;
  }
  CvCluster c;
  EXPECT_EQ(c.filesystemInterval(), 0);
  // The bounds are 64-bit: a bound beyond 2^32 bytes keeps its value.
  c.set_int64(CV_VarCvClusterFSSuspendLow, 5000000000LL);
  c.set_int64(CV_VarCvClusterInodeTerminateHigh, 4294967297LL);
  // Cut to 32 bits, 5000000000 would come back as 705032704 and 4294967297 as 1, so both checks
  // would catch a narrower field on the way.
  EXPECT_EQ(c.filesystemSuspendLow(), 5000000000LL);
  EXPECT_EQ(c.inodeTerminateHigh(), 4294967297LL);
}

// cvrqueue -w works only on a cluster that enforces its consumable
// resources: the administrator must be able to say so in the file.
TEST(CvClusterTest, ResourceEnforcementHasAKeywordAndIsOffUnlessSet) {
  const FieldSpec* f = CvCluster::fieldTable().findByKey("ENFORCE_RESOURCES");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->id, CV_VarCvClusterEnforceResources);
  EXPECT_EQ(f->kind, FieldKind::Int);
  CvCluster c;
  EXPECT_EQ(c.get_int(CV_VarCvClusterEnforceResources), 0);
}

// Words match whatever their case, and their bits are combined. An unknown word is logged and
// skipped without losing those around it: A_ON, A_BOGUS, A_RES still gives A_ON and A_RES.
TEST(CvClusterTest, AccountingWordsGiveTheFlagBits) {
  struct Case {
    std::vector<const char*> words;
    int flags;
    bool logs_unknown;
  } cases[] = {
      {{}, 0, false},
      {{"A_ON"}, CvCluster::A_ON, false},
      {{"a_on", "A_Detail"}, CvCluster::A_ON | CvCluster::A_DETAIL, false},
      {{"A_RES"}, CvCluster::A_RES, false},
      {{"A_ON", "A_BOGUS", "A_RES"}, CvCluster::A_ON | CvCluster::A_RES, true},
  };
  for (const Case& k : cases) {
    CvCluster c;
    Vector<string> words(0, 5);
    for (const char* w : k.words) words.insert(w);
    c.set_strings(CV_VarAcct, words);
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(c.get_acct_flags(), k.flags) << k.flags;
    // Comparing the search result with logs_unknown also checks the opposite case: known words
    // must not produce the message.
    EXPECT_EQ(log.text().find("ACCT: unknown accounting setting \"A_BOGUS\" ignored.") != std::string::npos,
              k.logs_unknown)
        << k.flags;
  }
}

// A path that is set is used as it stands, even a relative one such as "jobs.hist". Otherwise the
// name is put under the spool directory, and without a spool the path stays empty rather than
// becoming "/history".
TEST(CvClusterTest, HistoryFilesDefaultToTheSpool) {
  struct Case {
    const char* spool;
    const char* history;
    const char* reservation;
    const char* history_path;
    const char* reservation_path;
  } cases[] = {
      {"", "", "", "", ""},
      {"/var/spool", "", "", "/var/spool/history", "/var/spool/reservation_history"},
      {"/var/spool", "/acct/jobs", "/acct/res", "/acct/jobs", "/acct/res"},
      {"", "jobs.hist", "", "jobs.hist", ""},
  };
  for (const Case& k : cases) {
    CvCluster c;
    c.set_string(CV_VarCvClusterSpoolDirectory, k.spool);
    c.set_string(CV_VarHistory, k.history);
    c.set_string(CV_VarReservationHistory, k.reservation);
    EXPECT_STREQ(c.get_history_path().c_str(), k.history_path) << k.spool << " " << k.history;
    EXPECT_STREQ(c.get_reservation_history_path().c_str(), k.reservation_path)
        << k.spool << " " << k.reservation;
  }
}
