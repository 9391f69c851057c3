/*
 * Turns a command line with exactly one -k into a single key-generation request and passes it to
 * cvr_cluster_auth. Help, version and usage errors end the run before a request is built. The two
 * printers of the run take turns as the default: standard output for the command's own text,
 * standard error while the request is carried out. The exit status follows the return code of the
 * request.
 */
#include "ClusterAuthMain.h"

#include <cstring>

#include "api/common/ApiError.h"
#include "api/common/CmdLineLists.h"
#include "api/common/CvGetOpt.h"
#include "api/common/auth/ClusterAuth.h"
#include "sdo/ProtocolVersion.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"

namespace {

const char* const kName = "cvrclusterauth";

// Prints a catalogued text that holds no conversions.
void piece(int set, int number, const char* text) {
  // The text is an argument of "%s" and not the format itself, so a percent sign in a translated
  // catalogue would be printed as it is.
  dprintfx(D_ALWAYS, "%s", catalog_text(set, number, text).c_str());
}

void short_usage() {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 42, "Usage: %1$s", kName);
  piece(1, 45, " {");
  piece(1, 49, " -?");
  piece(1, 48, " |");
  piece(1, 47, " -H");
  piece(1, 48, " |");
  piece(1, 50, " -v");
  piece(1, 48, " |");
  piece(1, 131, "-k");
  piece(1, 46, " }");
  dprintfx(D_ALWAYS, "\n");
}

void long_usage() {
  short_usage();
  dprintfx(D_ALWAYS, "\n");
  piece(1, 62, "Options:");
  dprintfx(D_ALWAYS, "\n\n");
  piece(1, 64, " -?  Provides a short usage message.");
  dprintfx(D_ALWAYS, "\n\n");
  piece(1, 63, " -H  Provides extended help information.");
  dprintfx(D_ALWAYS, "\n\n");
  piece(1, 120,
        " -v  Outputs the name of the command, release number, service level,\n     service level date, and "
        "operating system used to build the command.");
  dprintfx(D_ALWAYS, "\n\n");
  piece(1, 131, " -k");
  piece(55, 5,
        "  Creates a public and private key, a security certificate,\n     and a directory for authorized keys.");
  dprintfx(D_ALWAYS, "\n\n");
}

// The printers of the run: standard output (the default) and standard
// error (the default while the request runs).
struct Printers {
  Printer* out = nullptr;
  Printer* err = nullptr;
  Printers() {
    out = new CvPrinter(new PrinterToStdout, 1);
    err = new CvPrinter(new PrinterToStderr, 1);
    for (Printer* p : {out, err}) {
      p->catalog("corva.cat", kName, 0);
      p->get_ref();
    }
    Printer::setDefPrinter(out);
  }
  ~Printers() {
    // The default is cleared first, so that it does not name a printer whose reference is about to
    // be given back.
    Printer::setDefPrinter(nullptr);
    out->rel_ref();
    err->rel_ref();
  }
};

}  // namespace

int cvrclusterauth_main(int argc, char** argv) {
  set_dprintf_command(kName);
  Printers printers;
  for (int pass = 0; pass < 2; ++pass) {
    if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(kName)) != 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 16, 90,
               "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
               "Exiting.\n",
               kName);
      return 1;
    }
  }
  // Looks through all the words before any option is acted on, so -? wins over an earlier -k or an
  // unknown letter.
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (strncmp(argv[i], "-?", 2) == 0) {
      short_usage();
      return 0;
    }
  }
  CvGetOpt parser(argc, argv, "v?Hk");
  // Counting, instead of setting a flag, lets the check after the loop refuse both no -k (0) and
  // "-k -k" (2).
  int requests = 0;
  char opt = 0;
  while (parser.next(&opt) != -1) {
    switch (opt) {
      case 'v':
        dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", kName,
                 release_info::kRelease, release_info::kBuildId, release_info::kBuildDate, release_info::kBuildOs,
                 CV_PROTOCOL_VERSION);
        return 0;
      case 'H':
        long_usage();
        return 0;
      case 'k':
        ++requests;
        break;
      default:
        short_usage();
        return 1;
    }
  }
  if (requests != 1) {
    short_usage();
    return 1;
  }

  cvr_cluster_auth_param request{CVR_CLUSTER_AUTH_GENKEY};
  // The array ends with a null pointer and no count is passed, so the terminator marks where the
  // requests stop.
  cvr_cluster_auth_param* list[] = {&request, nullptr};
  CvError* error = nullptr;
  Printer::setDefPrinter(printers.err);
  int rc = cvr_cluster_auth(CVR_CLUSTER_AUTH_VERSION, list, &error);
  // Standard output is the default again before cvr_error handles the message. That call is made
  // on success too, when error may still be null.
  Printer::setDefPrinter(printers.out);
  cvr_error(&error, 0);
  return rc == 0 ? 0 : 1;
}
