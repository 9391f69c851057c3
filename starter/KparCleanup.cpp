#include "KparCleanup.h"

#include <cstring>

#include "thread/BoundedChild.h"
#include "util/Debug.h"

namespace {

// Runs argv to its end (bounded: a program that hangs is killed), its
// standard output kept in *out when out is given. False when it could not
// be started (logged).
bool run_program(const KparCleanup::Command& cmd, std::string* out) {
  BoundedChild::Options o;
  o.argv = cmd;
  o.time_limit = KparCleanup::kProgramTimeLimit;
  if (out) {
    o.capture = BoundedChild::Capture::kStdout;
    o.output_cap = KparCleanup::kListingCap;
  }
  BoundedChild::Result r = BoundedChild::run(o);
  if (r.outcome == BoundedChild::Outcome::kSpawnFailed) {
    dprintfx(D_ALWAYS, "Cannot run %s: errno=%d [%s]\n", cmd[0].c_str(), r.error, strerror(r.error));
    return false;
  }
  if (r.outcome == BoundedChild::Outcome::kKilled)
    dprintfx(D_ALWAYS, "%s did not end in time and was killed\n", cmd[0].c_str());
  if (out) *out = std::move(r.output);
  return true;
}

}  // namespace

std::vector<KparCleanup::Command> KparCleanup::plan(const std::string& listing,
                                                    const std::string& job_id) const {
  std::vector<Command> out;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(pos, end - pos);
    pos = end + 1;
    // Fields as colon-separated columns: the name, then the state letter.
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string state;
    if (colon != std::string::npos) state = line.substr(colon + 1, line.find(':', colon + 1) - colon - 1);
    Command stop = {programs_.stop, "-F", name};
    if (state == "B") {
      out.push_back(stop);
      continue;
    }
    if (name.substr(0, name.find('-')) != job_id) continue;
    if (state == "F") {
      out.push_back({programs_.resume, name});
      out.push_back(stop);
    } else if (state == "P") {
      out.push_back({programs_.kill, name});
    } else if (state == "A") {
      out.push_back(stop);
    }
  }
  return out;
}

void KparCleanup::run(const std::string& job_id) const {
  std::string listing;
  if (!run_program({programs_.list, "-c"}, &listing)) return;
  for (const Command& c : plan(listing, job_id)) run_program(c, nullptr);
}
