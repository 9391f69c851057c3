// The control keyword reader: every keyword form and the three refusals,
// the record left alone when a form is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/CtlParms.h"
#include "api/common/tests/ArgWords.h"
#include "util/Ref.h"

namespace {

// One row of the table. The loop leaves a refused row before it reads type and list, so the 0 and
// the empty list in those rows are fillers and check nothing.
struct Case {
  std::vector<std::string> words;  // after the program name and an option
  // 0 means the form was accepted. In the table -1 goes with an unknown or surplus word, -2 with a
  // capture that has no usable name, and -3 with an unknown word after dumplogs.
  int answer;
  int type;  // when the answer is 0
  std::vector<std::string> list;
};

TEST(CtlParmsKeyword, EachFormGivesItsTypeAndTheRefusalsTheirCodes) {
  const std::vector<Case> cases = {
      {{"start"}, 0, BOOT, {}},
      {{"start", "drained"}, 0, BOOTDRAINED, {}},
      {{"START"}, 0, BOOT, {}},
      {{"stop"}, 0, SHUTDOWN, {}},
      {{"recycle"}, 0, RECYCLE, {}},
      {{"reconfig"}, 0, REREAD_CONFIG, {}},
      {{"version"}, 0, VERSION, {}},
      {{"ckconfig"}, 0, CKCONFIG, {}},
      {{"rmshm"}, 0, RMSHM, {}},
      {{"dumplogs"}, 0, DUMPLOGS, {}},
      {{"dumplogs", "buffer"}, 0, DUMPLOGS, {}},
      {{"dumplogs", "locks"}, 0, DUMPLOCKS, {}},
      {{"drain"}, 0, DRAIN, {}},
      {{"drain", "jobmgr"}, 0, DRAINSCHEDD, {}},
      {{"drain", "startd"}, 0, DRAINSTARTD, {}},
      {{"resume"}, 0, RESUME, {}},
      {{"resume", "jobmgr"}, 0, RESUMESCHEDD, {}},
      {{"resume", "startd"}, 0, RESUMESTARTD, {}},
      {{"capture", "step_end"}, 0, CAPTURE, {"step_end"}},
      {{"bogus"}, -1, 0, {}},
      {{}, -1, 0, {}},
      {{"stop", "now"}, -1, 0, {}},
      {{"start", "later"}, -1, 0, {}},
      {{"drain", "jobmgr", "x"}, -1, 0, {}},
      {{"drain", "everything"}, -1, 0, {}},
      {{"capture"}, -2, 0, {}},
      {{"capture", ""}, -2, 0, {}},
      {{"capture", "a", "b"}, -1, 0, {}},
      {{"dumplogs", "foo"}, -3, 0, {}},
      {{"dumplogs", "locks", "x"}, -1, 0, {}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& w : c.words) what += "[" + w + "]";
    SCOPED_TRACE(what);
    // Two words stand in front, so the keyword sits at index 2, the start index given to
    // setResmgrCtlParms below.
    std::vector<std::string> all{"cvrctl", "-q"};
    all.insert(all.end(), c.words.begin(), c.words.end());
    ArgWords args(all);
    Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), "test");
    // No row expects PURGE, so finding it after a refusal shows that the call did not write the
    // type before it gave up.
    p->setType(PURGE);
    EXPECT_EQ(p->setResmgrCtlParms(args.argc(), args.argv(), 2), c.answer);
    if (c.answer != 0) {
      EXPECT_EQ(p->getType(), PURGE) << "a refused form leaves the record alone";
      EXPECT_EQ(p->Commandlist.size(), 0);
      continue;
    }
    EXPECT_EQ(static_cast<int>(p->getType()), c.type);
    std::vector<std::string> list;
    // Copied into a std::vector so that one comparison covers count, order and text.
    for (int i = 0; i < p->Commandlist.size(); ++i) list.push_back(p->Commandlist[i].c_str());
    EXPECT_EQ(list, c.list);
  }
}

}  // namespace
