// ShmConfigReader reads a program's cluster configuration from this
// machine's published configuration segment (CvShmConfig.h gives the
// layout), instead of the files, when the master configuration file names
// a key (CorvaConfigShmKey). Every daemon and command reaches it through
// CvConfigParser::read_configuration.
//
// read(key): attaches the segment of key read-only; it must be root's
// (made and owned by root), published (mode 0744) and of this layout. The
// statistics and every buffer are copied in one consistent copy; a copy that
// overlaps a write is retried, kReadTries times with a pause of
// kPauseMicroseconds between tries. The lists are then decoded onto the
// configuration tables as a read of the files applies a file
// (RawConfigReader::applySegmentLists): the default cluster becomes
// CvConfig::this_cluster, the kinds' default stanzas exist, the machine
// stanzas are published (ConfiguredMachines) and the read counts one more
// configuration read (global_config_count). No file is opened.
//
// keyOf(master): the key the configurator writes the segment under
// (CvConfig::firstShmKey, with CORVA_SHM_KEY from the environment: readers
// are not set-user-id).
//
// Failures: read throws a CvError* (the caller deletes it) saying why:
// "no configuration segment for the key 0x%08x", "the configuration segment
// 0x%08x is not published", "the shared memory segment 0x%08x is not a
// configuration segment", ... A segment that fails before its lists are
// decoded leaves the tables as they were; one whose lists fail to decode
// may leave the stanzas decoded before the failure, but counts no read and
// publishes no machines.
// Not thread-safe: callers hold the process's Configuration lock exclusively
// (as for a read of the files).
#pragma once

#include <sys/types.h>

#include <functional>

class CvMasterConfig;

class ShmConfigReader {
 public:
  static constexpr int kReadTries = 50;
  static constexpr int kPauseMicroseconds = 2000;

  ShmConfigReader() = delete;

  static key_t keyOf(const CvMasterConfig& master);
  static void read(key_t key);
  // As read(key), with between(n) run before retry n (1 to kReadTries - 1)
  // in place of the pause.
  static void read(key_t key, const std::function<void(int)>& between);
};
