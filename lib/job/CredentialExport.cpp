// The credential exchange at the end of a submission.
#include "job/Credential.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int Credential::receiveExportedCreds(CvStream& s) {
  s.decode();
  int count = -1;
  // The caller has ended the record before: this one is read and ended.
  bool read = s.route(count);
  s.skiprecord();
  if (!read) {
    dprintfx(D_ALWAYS, "Credential: no delegated credentials arrived for %s.\n", _user_name.c_str());
    return -1;
  }
  if (count < 0) {
    dprintfx(D_ALWAYS, "Credential: the submitting side of %s could not obtain its delegated credentials.\n",
             _user_name.c_str());
    return -1;
  }
  if (count > 0) {
    dprintfx(D_ALWAYS, "Credential: %d delegated credential(s) of %s cannot be taken here.\n", count,
             _user_name.c_str());
    return -1;
  }
  return 0;
}

bool Credential::sendExportedCreds(CvStream& s, int count) {
  s.encode();
  return s.route(count) && s.endofrecord(1);
}
