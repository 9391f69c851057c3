/*
 * Sets up a command's printers and handles the options that end it early. The constructor installs
 * the default printer that the messages here go through, so the object must exist before the
 * argument check or the version line is used. A command then calls firstPass and goes on only when
 * it answers -1.
 */
#include "api/common/AdminCommandIo.h"

#include "api/common/CmdLineLists.h"
#include "api/common/CvGetOpt.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/ReleaseInfo.h"

namespace {

constexpr const char* kLabel = "AdminCommandIo";

// Takes the reference before setting the catalogue, so the printer is owned from the start.
Ref<Printer> made(Printer* p, const char* name) {
  Ref<Printer> r(p, kLabel);
  r->catalog("corva.cat", name, 0);
  return r;
}

}  // namespace

AdminCommandIo::AdminCommandIo(const char* name, bool with_discard) : name_(name) {
  if (with_discard) discard_ = made(new Printer(new PrinterToFile("/dev/null", "a"), 1), name);
  out_ = made(new CvPrinter(new PrinterToStdout, 1), name);
  err_ = made(new CvPrinter(new PrinterToStderr, 1), name);
  Printer::setDefPrinter(out_.get());
}

AdminCommandIo::~AdminCommandIo() {
  // Runs before the members release their references, so the default printer is unset before this
  // object lets go of it.
  Printer::setDefPrinter(nullptr);
}

bool AdminCommandIo::argumentsAreAscii(int argc, char** argv) const {
  if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(name_)) == 0) return true;
  dprintfx(D_ALWAYS | D_CATALOG, 16, 90,
           "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
           "Exiting.\n",
           name_);
  return false;
}

int AdminCommandIo::firstPass(int argc, char** argv, const std::function<void()>& usage,
                              const std::function<void()>& help) const {
  CvGetOpt parser(argc, argv, "?Hv");
  char opt = 0;
  // The first of the three options found decides: "-v -H" prints the version and returns without
  // showing the help.
  while (parser.next(&opt) != -1) {
    switch (opt) {
      case '?':
        usage();
        return 0;
      case 'H':
        help();
        return 0;
      case 'v':
        printVersion();
        return 0;
      default:
        break;  // the second pass reads it
    }
  }
  return -1;
}

void AdminCommandIo::printVersion() const {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", name_,
           release_info::kRelease, release_info::kBuildId, release_info::kBuildDate, release_info::kBuildOs,
           CV_PROTOCOL_VERSION);
}
