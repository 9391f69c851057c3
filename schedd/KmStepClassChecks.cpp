// The checks of a step against its class.
#include "config/CvClass.h"
#include "job/StepVars.h"
#include "KmStep.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
// The text for one limit of the step that exceeds its class's (empty when
// it fits): kind is "hard" or "soft".
string exceeded(const char* kind, int64_t step_limit, int64_t class_limit, const string& step_id,
                const string& class_name) {
  if (step_limit == -1 || class_limit < 0 || class_limit >= step_limit) return string();
  return string::format("The %s wall clock limit, %s, for step %s, exceeds the %s wall clock limit, %s, for class %s. ",
                        kind, FormatTimeLimit(step_limit).c_str(), step_id.c_str(), kind,
                        FormatTimeLimit(class_limit).c_str(), class_name.c_str());
}
}  // namespace

bool KmStep::validWallClockLimit(string& message) {
  const string& name = stepVars().jobClass();
  CvConfig* stanza = CvConfig::find_stanza(name, CV_ClassType);
  if (!stanza) stanza = CvConfig::get_stanza(string("default"), CV_ClassType);
  auto* cls = dynamic_cast<CvClass*>(stanza);
  if (!cls) {
    // A configuration without class stanzas sets no class limits: every
    // step fits (ending the daemon here would let any submission stop it).
    if (stanza) stanza->rel_ref("bool KmStep::validWallClockLimit(string&)");
    dprintfx(D_FULLDEBUG, "%s: Unable to find class stanza for class %s.\n",
             "bool KmStep::validWallClockLimit(string&)", name.c_str());
    return true;
  }
  const CvLimit& limit = stepVars().wallClockLimit();
  string hard = exceeded("hard", limit.hard(), cls->get_wall_clock_hard_limit(), id(), name);
  string soft = exceeded("soft", limit.soft(), cls->get_wall_clock_soft_limit(), id(), name);
  stanza->rel_ref("bool KmStep::validWallClockLimit(string&)");
  if (hard.empty() && soft.empty()) return true;
  message = hard + soft;
  return false;
}
