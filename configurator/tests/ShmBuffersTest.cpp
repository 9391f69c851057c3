// The segment's buffers are all or nothing: a stanza that cannot be routed
// fails the whole preparation with its list and name, so a list cut short
// is never published.
#include <gtest/gtest.h>

#include <string>

#include "CvConfigToShm.h"
#include "config/CvClass.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "util/CvError.h"

namespace {

// A class stanza whose encoding always fails.
class UnroutableClass : public CvClass {
 public:
  int encode(CvStream&) override { return 0; }
};

CvConfig* make_unroutable() {
  return new UnroutableClass;
}
CvConfig* make_class() {
  return CvClass::createNew();
}

TEST(ShmBuffersTest, StanzaThatCannotBeRoutedFailsThePreparationNamingIt) {
  CvConfig::initialize();
  CvConfig::initialize_default();
  CvConfig::register_stanza_kind(CV_ClassType, &make_unroutable, "CvClass");
  CvConfig* night = CvConfig::add_stanza("night", CV_ClassType);
  ASSERT_NE(night, nullptr);
  // Found by the read now, whatever reads ran before.
  night->set_config_count(CvConfig::global_config_count);
  CvConfig::register_stanza_kind(CV_ClassType, &make_class, "CvClass");

  std::string text;
  {
    CvConfigToShm shm;
    try {
      shm.prepareShmBuffers(ShmCmd);
    } catch (CvError* e) {
      text = e->text().c_str();
      delete e;
    }
  }
  EXPECT_NE(text.find(": Error routing CvClass object, night, into buffer.\n"), std::string::npos) << text;
  CvConfig::initialize();
}

}  // namespace
