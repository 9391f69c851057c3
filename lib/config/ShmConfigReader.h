// ShmConfigReader reads a program's cluster configuration from this
// machine's published configuration segment (CvShmConfig.h gives the
// layout), instead of the files, when the master configuration file names
// a key (CorvaConfigShmKey). Every daemon and command reaches it through
// CvConfigParser::read_configuration.
//
// read(key): attaches the segment of key read-only; it must be root's
// (made and owned by root), published (mode 0744) and of this layout, and
// the segment so judged (its identifier) is the one attached and copied. The
// statistics and every buffer are copied in one consistent copy. The lists
// are then decoded onto the configuration tables as a read of the files
// applies a file (RawConfigReader::applySegmentLists): the default cluster
// becomes CvConfig::this_cluster, the kinds' default stanzas exist, the
// machine stanzas are published (ConfiguredMachines) and the read counts
// one more configuration read (global_config_count). No file is opened.
//
// The configurator rewrites the segment while programs read it, and makes
// it anew, larger, when the configuration outgrows it (the key has no
// segment for a moment, then a new one that is not written yet). A try
// that finds no segment, a segment that goes while it is attached, a write
// under way (or one that overlaps the copy) or a segment not written yet
// is tried again, attach and copy, with a pause of kPauseMicroseconds
// between tries, until kRetryFor has passed on the steady clock. So is a
// segment that is not published: the configurator publishes a new segment,
// or one it made larger, only once it is written whole. After a try that
// found no segment or a write, a segment whose header does not verify yet
// is the new one being made, and is tried again too. Seen at the first
// try, a segment that is not root's, of an older layout or not a
// configuration segment is refused at once, as is one whose content does
// not decode.
//
// keyOf(master): the key the configurator writes the segment under
// (CvConfig::firstShmKey, with CORVA_SHM_KEY from the environment: readers
// are not set-user-id).
//
// Failures: read throws a CvError* (the caller deletes it) saying why (the
// last try's reason when the tries ran out): "no configuration segment for
// the key 0x%08x", "the configuration segment 0x%08x is not published",
// "the shared memory segment 0x%08x is not a configuration segment", "the
// configuration segment 0x%08x kept changing while it was read", ... A read
// that fails leaves the configuration tables as they were: no stanza,
// machine record, multicluster, given mark, read count or published
// machine changes (RawConfigReader::applySegmentLists decodes every list
// before it touches the tables), so a program that reads again (a daemon's
// reconfiguration) keeps the configuration it had.
// Not thread-safe: callers hold the process's Configuration lock exclusively
// (as for a read of the files).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

class CvMasterConfig;

class ShmConfigReader {
 public:
  static constexpr std::chrono::milliseconds kRetryFor{2000};
  static constexpr int kPauseMicroseconds = 2000;

  ShmConfigReader() = delete;

  static key_t keyOf(const CvMasterConfig& master);
  static void read(key_t key);
  // As read(key), with between(n) run before retry n (1, 2, ...) in place
  // of the pause; the tries still end once kRetryFor has passed.
  static void read(key_t key, const std::function<void(int)>& between);
};
