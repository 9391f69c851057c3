#include "api/common/CtlParms.h"

#include <strings.h>

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCtlParmsType, "CV_VarCtlParmsType"},
    {CV_CtlParmsCommandlist, "CV_CtlParmsCommandlist"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CtlParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_CtlParmsType, make);

struct TypeName {
  TypeName() { register_type_name(CV_CtlParmsType, "CtlParms"); }
} g_type_name;
}  // namespace

int CtlParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_int(s, CV_VarCtlParmsType, type_) &&
         put_strings(s, CV_CtlParmsCommandlist, Commandlist);
}

int CtlParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCtlParmsType: {
      int t = -1;
      if (!take_int(v, t)) return 0;
      type_ = static_cast<CtlType>(t);
      return 1;
    }
    case CV_CtlParmsCommandlist:
      return take_strings(v, Commandlist);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CtlParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCtlParmsType:
      return Element::allocate_int(type_);
    case CV_CtlParmsCommandlist:
      return make_strings(Commandlist);
    default:
      return CmdParms::fetch(id);
  }
}

namespace {
bool same(const char* a, const char* b) {
  return a && strcasecmp(a, b) == 0;
}
}  // namespace

int CtlParms::setResmgrCtlParms(int argc, char** argv, int first) {
  if (!argv || first < 0 || first >= argc || !argv[first]) return -1;
  const char* key = argv[first];
  int words = argc - first - 1;
  const char* word = words > 0 ? argv[first + 1] : nullptr;
  struct Plain {
    const char* key;
    CtlType type;
  };
  static const Plain kPlain[] = {{"stop", SHUTDOWN},   {"recycle", RECYCLE},   {"reconfig", REREAD_CONFIG},
                                 {"version", VERSION}, {"ckconfig", CKCONFIG}, {"rmshm", RMSHM}};
  for (const Plain& p : kPlain) {
    if (!same(key, p.key)) continue;
    if (words > 0) return -1;
    setType(p.type);
    return 0;
  }
  // A keyword with at most one optional word: the word (null for none)
  // and its type.
  struct Variant {
    const char* key;
    const char* word;
    CtlType type;
  };
  static const Variant kVariants[] = {
      {"start", nullptr, BOOT},           {"start", "drained", BOOTDRAINED},  {"dumplogs", nullptr, DUMPLOGS},
      {"dumplogs", "buffer", DUMPLOGS},   {"dumplogs", "locks", DUMPLOCKS},   {"drain", nullptr, DRAIN},
      {"drain", "jobmgr", DRAINSCHEDD},   {"drain", "startd", DRAINSTARTD},   {"resume", nullptr, RESUME},
      {"resume", "jobmgr", RESUMESCHEDD}, {"resume", "startd", RESUMESTARTD},
  };
  bool known = false;
  for (const Variant& v : kVariants) {
    if (!same(key, v.key)) continue;
    known = true;
    if (words > 1) break;
    if (v.word ? same(word, v.word) : words == 0) {
      setType(v.type);
      return 0;
    }
  }
  if (known) return same(key, "dumplogs") && words == 1 ? -3 : -1;
  if (same(key, "capture")) {
    if (words == 0 || !word || !*word) return -2;
    if (words > 1) return -1;
    setType(CAPTURE);
    Commandlist.clear();
    Commandlist.insert(string(word));
    return 0;
  }
  return -1;
}
