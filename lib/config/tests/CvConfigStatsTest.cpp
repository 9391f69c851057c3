/*
 * Checks that a snapshot of the configuration files' stamps survives encoding, that malformed
 * records are refused, and that a later change to the master file is noticed. The fixture writes a
 * master file and a cluster file into a temporary directory and reads the first into a
 * CvMasterConfig, from which the tests take their snapshots. Records are made by record_of and
 * read back by decode, so each wire test runs through the real stream code in memory. Forged
 * senders use the same path with chosen fields. The last test covers the shared slot that holds
 * one stored snapshot.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/CvConfigStats.h"
#include "config/CvMasterConfig.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Encodes one element as a complete record. The bytes are copied out through buf while the stream
// still exists, after endofrecord has closed the record.
std::string record_of(Element* e) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  EXPECT_TRUE(s.route(e));
  EXPECT_TRUE(s.endofrecord(1));
  return buf->bytes();
}

// Elements are given up through release_element instead of a plain delete, so reference-counted
// and uncounted ones can share the same smart pointer.
struct Release {
  void operator()(Element* e) const { release_element(e); }
};
using Held = std::unique_ptr<Element, Release>;

// Answers null when routing fails, which is how the tests below recognise a refused record. On
// success the caller holds the decoded element and must cast it by its sub_type.
Held decode(const std::string& bytes) {
  CvStream s(new BufferFileDesc(bytes));
  s.decode();
  Element* e = nullptr;
  if (!Element::route_decode(s, e)) return Held(nullptr);
  return Held(e);
}

// A sender that writes whatever fields it is given under the statistics'
// type code: what a hostile or broken peer could send.
class ForgedStats : public Context {
 public:
  explicit ForgedStats(std::function<int(CvStream&)> f) : fields_(std::move(f)) {}
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ConfigStatsType); }
  int encode(CvStream& s) override { return fields_(s); }

 private:
  std::function<int(CvStream&)> fields_;
};

class CvConfigStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // The master file names the cluster file, so both have to exist before master.read runs and
    // before a snapshot is taken.
    write_file(master_file(), "CorvaDB = corva_sqlite\nCorvaConfig = " + dir.file("cluster") + "\n");
    write_file(dir.file("cluster"), "ARCH = x\n");
    master.read(string(master_file().c_str()));
  }
  std::string master_file() const { return dir.file("Corva.cfg"); }

  TempDir dir;
  CvMasterConfig master;
};

TEST_F(CvConfigStatsTest, RoundTripKeepsEveryField) {
  Held s(CvConfigStats::snapshot(master, 7));
  auto* stats = static_cast<CvConfigStats*>(s.get());
  ASSERT_TRUE(stats->master.present());
  EXPECT_EQ(stats->master.path, master_file().c_str());
  EXPECT_GT(stats->master.size, 0);
  Held back = decode(record_of(stats));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->sub_type(), static_cast<CV_Type>(CV_ConfigStatsType));
  auto* got = static_cast<CvConfigStats*>(back.get());
  EXPECT_TRUE(got->equals(*stats));
  EXPECT_EQ(got->db_cluster_id, 7);
  EXPECT_EQ(got->cluster.size, stats->cluster.size);
  EXPECT_EQ(got->master.mtime_ns, stats->master.mtime_ns);
}

TEST_F(CvConfigStatsTest, TruncatedInputFailsAtEveryLength) {
  Held s(CvConfigStats::snapshot(master, 3));
  std::string rec = record_of(s.get());
  // The first four bytes are the record mark. They are dropped here because each shortened body
  // needs a mark with its own length.
  std::string body = rec.substr(4);
  for (size_t n = 0; n < body.size(); ++n) {
    std::string cut = body.substr(0, n);
    // The high bit marks the last fragment and the rest is the length, sent high byte first: a cut
    // of 10 bytes gives 80 00 00 0a. With a mark that agrees with the cut, the refusal has to come
    // from the missing content and not from a wrong length.
    unsigned mark = 0x80000000u | static_cast<unsigned>(cut.size());
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((mark >> shift) & 0xff);
    EXPECT_FALSE(decode(out + cut)) << "cut at " << n;
  }
}

TEST_F(CvConfigStatsTest, HostileFieldsFailClosed) {
  // One character beyond kMaxPath, the shortest path that exceeds the limit.
  const std::string long_path(CvConfigStats::kMaxPath + 1, 'a');
  struct Case {
    const char* what;
    std::function<int(CvStream&)> fields;
  } cases[] = {
      {"a text where the change time goes",
       [](CvStream& s) { return put_string(s, CV_VarConfigStatsMasterMtime, "12"); }},
      {"a number where the path goes",
       [](CvStream& s) { return put_int(s, CV_VarConfigStatsMasterPath, 5); }},
      {"a path longer than any file name",
       [&](CvStream& s) { return put_string(s, CV_VarConfigStatsClusterPath, long_path.c_str()); }},
      {"a text cluster id", [](CvStream& s) { return put_string(s, CV_VarConfigStatsDbClusterId, "1"); }},
      {"a cluster id beyond an int",
       [](CvStream& s) { return put_int64(s, CV_VarConfigStatsDbClusterId, int64_t{1} << 40); }},
  };
  for (auto& c : cases) {
    auto* forged = new ForgedStats(c.fields);
    // The reference keeps the forged sender alive while it is encoded; rel_ref drops it once the
    // bytes are in rec.
    forged->get_ref("test");
    std::string rec = record_of(forged);
    forged->rel_ref("test");
    EXPECT_FALSE(decode(rec)) << c.what;
  }
  // A field this reader does not know is read past, whatever its number
  // (far below the stamps' ranges too: no overflow on the way).
  auto* newer = new ForgedStats([](CvStream& s) {
    // The known field comes last on purpose: the reader finds the 4 only if it consumed exactly
    // the two unknown fields before it.
    return put_int(s, 173099, 1) && put_int(s, INT32_MIN + 4, 1) && put_int(s, CV_VarConfigStatsDbClusterId, 4);
  });
  newer->get_ref("test");
  Held got = decode(record_of(newer));
  newer->rel_ref("test");
  ASSERT_TRUE(got);
  EXPECT_EQ(static_cast<CvConfigStats*>(got.get())->db_cluster_id, 4);
}

TEST_F(CvConfigStatsTest, MasterFileChangeTable) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    bool changed;
  } cases[] = {
      {"left alone", [](const std::string&) {}, false},
      {"touched",
       [](const std::string& f) {
         // Both times become 1000 seconds after the epoch, far from the time of the file just
         // written, so the case doesn't depend on clock resolution.
         struct timespec t[2] = {{1000, 0}, {1000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
       },
       true},
      {"size changed, time kept",
       [](const std::string& f) {
         // The times are saved before the write and put back after it. The modification time then
         // matches the snapshot again, and the seven added bytes have to give the change away.
         struct stat st;
         ASSERT_EQ(stat(f.c_str(), &st), 0);
         write_file(f, read_file(f) + "# more\n");
         struct timespec t[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
       },
       true},
      {"removed", [](const std::string& f) { ASSERT_EQ(unlink(f.c_str()), 0); }, true},
  };
  for (auto& c : cases) {
    // Each case starts from a freshly written file, since the one before may have altered or
    // removed it. The snapshot must come before the change.
    write_file(master_file(), "CorvaDB = corva_sqlite\n");
    Held s(CvConfigStats::snapshot(master, 1));
    c.change(master_file());
    EXPECT_EQ(static_cast<CvConfigStats*>(s.get())->isMasterFileChanged(), c.changed) << c.what;
  }
}

TEST_F(CvConfigStatsTest, StoredSlotHandsOutReferences) {
  EXPECT_EQ(CvConfigStats::stored("test"), nullptr);
  CvConfigStats* s = CvConfigStats::snapshot(master, 2);
  CvConfigStats::store(s);
  CvConfigStats* got = CvConfigStats::stored("test");
  ASSERT_EQ(got, s);
  // One reference is the slot's and the other was handed out by stored(), so s is not a third
  // holder and must not be released separately.
  EXPECT_EQ(got->display_ref(), 2);
  got->rel_ref("test");
  CvConfigStats::store(nullptr);
  EXPECT_EQ(CvConfigStats::stored("test"), nullptr);
}

}  // namespace
