/*
 * Converts fair-share records to and from spool bytes and passes them to the named-record and scan
 * operations of ObjectQueue. encodeData and decodeData are a pair: both use the same route flag
 * and the order name, used shares, stamp, so changing one alone makes existing rows unreadable.
 */
#include "FairShare/FairShareQueue.h"

#include <cstdint>

#include "FairShare/FairShareData.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

bool FairShareQueue::encodeData(const FairShareData& data, std::string& out) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  s.routeFlag(kSpoolRouteFlag);
  string name = data.getName();
  double used = data.getUsedShares();
  int64_t stamp = data.getTimeStamp();
  // The record is ended before the buffer's bytes are taken, so out receives a finished record; on
  // failure out is left as it was.
  if (!s.route(name) || !s.route(used) || !s.route(stamp) || !s.endofrecord(1)) return false;
  out = buf->bytes();
  return true;
}

FairShareData* FairShareQueue::decodeData(const std::string& bytes) {
  CvStream d(new BufferFileDesc(bytes));
  d.decode();
  d.routeFlag(kSpoolRouteFlag);
  string name;
  double used = 0;
  int64_t stamp = 0;
  // An empty name is refused because records are found by name.
  if (!d.route(name) || !d.route(used) || !d.route(stamp) || name.empty()) return nullptr;
  return new FairShareData(name.c_str(), used, static_cast<time_t>(stamp));
}

int FairShareQueue::store(const FairShareData& data) {
  std::string bytes;
  // Encoding comes first, so a record that cannot be encoded leaves an older row of that name in
  // place.
  if (!encodeData(data, bytes)) {
    dprintfx(D_ALWAYS, "FairShareQueue::store: FairShareData %s cannot be encoded\n", data.getName().c_str());
    return -1;
  }
  return storeNamedRecord("FairShareQueue::store", data.getName(), bytes);
}

int FairShareQueue::remove(const string& name) {
  return removeNamedRecord("FairShareQueue::remove", name);
}

int FairShareQueue::clear() {
  return clearRecords("FairShareQueue::clear");
}

int FairShareQueue::scan(const std::function<void(FairShareData*)>& fn) {
  // Counted apart from the rows: with five rows of which one does not decode, rows covers the bad
  // one too but the result is 4.
  int handed = 0;
  int rows = scanRecords("FairShareQueue::scan", [&](int key, const std::string& bytes) {
    FairShareData* d = decodeData(bytes);
    if (!d) {
      dprintfx(D_ALWAYS, "FairShareQueue::scan: the spooled FairShareData with key %d cannot be decoded\n", key);
      return;
    }
    ++handed;
    if (fn) {
      fn(d);
    } else {
      // Without a callback nobody takes the record over, so it is freed here, yet it still counts
      // as handed.
      delete d;
    }
  });
  return rows < 0 ? -1 : handed;
}

int FairShareQueue::scan_old_spool(int (*fn)(FairShareData*, FairShareHashtable*), FairShareHashtable* table,
                                   int& id) {
  const char* op = "FairShareQueue::scan_old_spool";
  return scanOldRecords(
      op, "fair_share_queue",
      [&](int key, const std::string& bytes) {
        FairShareData* d = decodeData(bytes);
        if (!d) {
          dprintfx(D_ALWAYS, "%s: the FairShareData with key %d cannot be decoded\n", op, key);
          return false;
        }
        // fn takes ownership of d; without fn it is freed here.
        if (fn) {
          fn(d, table);
        } else {
          delete d;
        }
        return true;
      },
      id);
}
