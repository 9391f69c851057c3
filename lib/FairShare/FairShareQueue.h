// FairShareQueue is the scheduling daemon's persistent fair-share data: the
// spool rows of kind "FairShare" in the shared spool database (ObjectQueue.h),
// one row per FairShareData record, found by the record's name. Its ids come
// from the next-id key "CvObject.FairShare.next".
//
// Failure results: every operation answers a negative value when the spool
// cannot be read or written (after calling the error callback with the
// operation's name). Thread safety and durability as for ObjectQueue.
// Ownership: store only reads the record; scan and scan_old_spool hand each
// record they read to the callback, which owns it.
#pragma once

#include <functional>
#include <string>

#include "spool/ObjectQueue.h"

class FairShareData;
class FairShareHashtable;

class FairShareQueue : public ObjectQueue {
 public:
  FairShareQueue(const char* spool_dir, int flags, int mode, ErrorCallback on_error)
      : ObjectQueue("FairShare", spool_dir, flags, mode, on_error) {}

  // Writes the record under its name, replacing an older copy; 0 once
  // durable, -1 on failure.
  int store(const FairShareData& data);
  // Removes the record of that name (0 also when there was none).
  int remove(const string& name);
  // Removes every record.
  int clear();
  // Calls fn once per stored record; the number handed over, or -1 when the
  // spool cannot be read. Records that do not decode are logged and skipped.
  int scan(const std::function<void(FairShareData*)>& fn);
  // The old spool pair "fair_share_queue.pag"/".dir": fn receives each
  // record and the table it is migrated for; otherwise as
  // JobQueue::scan_old_spool.
  int scan_old_spool(int (*fn)(FairShareData*, FairShareHashtable*), FairShareHashtable* table, int& id);

  // The record's spool bytes, and back (null on a bad record).
  static bool encodeData(const FairShareData& data, std::string& out);
  static FairShareData* decodeData(const std::string& bytes);
};
