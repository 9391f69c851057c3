// The readers and the one writer of the kernel's CPU topology files that the
// execution daemon's CPU, MCM and core managers use: the numbered entries of
// the cpu and node directories of sys/devices/system, a CPU's
// topology/core_id and topology/thread_siblings_list, its online file, and
// the hot-plug write into it. Every path is below the daemon's kernel root
// (startd_proc_root(), StartdProcFs.h); the callers log in their own words,
// so these answer what happened and errno, and log nothing.
//
// EffectiveRoot gives the calling thread root's file identity for the life
// of the guard (ThreadFsIdentity) when the process runs as root but has
// given up its effective user, and the thread's own back afterwards; the
// process's effective user, which every thread shares, is never changed.
// Where the process may not take root's identity it changes nothing.
//
// Every file and directory opened here is closed on every path. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "thread/ThreadFsIdentity.h"
#include "util/String.h"

namespace sysfs {

// "sys/devices/system/cpu/" and "sys/devices/system/node/" below the root.
string cpu_dir();
string node_dir();

// N of an entry named prefix followed by the decimal digits of N (no sign,
// nothing after them); -1 for any other name.
int entry_number(const char* name, const char* prefix);
// The numbers of the entries prefix+N of dir, in directory order. false,
// with errno in err, when dir cannot be opened.
bool numbered_entries(const string& dir, const char* prefix, std::vector<int>& out, int& err);

enum class IdRead { Absent, OpenFailed, ReadFailed, Ok };
// A core id file: Absent when it does not exist, OpenFailed (errno in err),
// ReadFailed when no integer can be read from its first line, else Ok with
// the value (which may be negative).
IdRead read_core_id(const string& file, int& id, int& err);

enum class Online { NoFile, ReadFailed, On, Off };
// A CPU's online file: NoFile when it cannot be opened (a CPU that cannot
// go off line has none), ReadFailed (errno in err, 0 at the end of the file)
// when its first byte cannot be read, On when that byte is '1', else Off.
Online read_online(const string& file, int& err);

// Writes c into a CPU's online file: 0; -1 when it cannot be opened, -2
// when the write (or the close that completes it) fails; errno in err.
int write_online(const string& file, char c, int& err);

// The memory of a NUMA node in KB: the first number after the first line of
// its meminfo file that holds "MemTotal" (0 when there is none); -1, errno
// in err, when the file cannot be opened.
int64_t node_mem_total(const string& file, int& err);

// The CPUs of a kernel CPU list file ("0-3,8,10-11"); false when the file
// cannot be read or holds anything else.
bool read_cpu_list(const string& file, std::vector<int>& cpus);

}  // namespace sysfs

class EffectiveRoot {
 public:
  EffectiveRoot();
  EffectiveRoot(const EffectiveRoot&) = delete;
  EffectiveRoot& operator=(const EffectiveRoot&) = delete;

 private:
  ThreadFsIdentity as_root_;
};
