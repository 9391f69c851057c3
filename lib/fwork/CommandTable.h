// CommandTable is a daemon's table of accepted transaction numbers: one
// entry (registered name and driver) per AllCommands value, filled in the
// daemon's initialize hook. execute() runs an entry; a number without a
// driver answers -1. Filled before any connection is read, then only read:
// no lock is needed.
#pragma once

#include "util/String.h"

class CvStream;
class Machine;

using CommandRun = int (*)(CvStream&, Machine*, void*);

struct CommandTableMember {
  string name;
  CommandRun run = nullptr;
};

class CommandTable {
 public:
  explicit CommandTable(int size);
  virtual ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  void initCmd(int number, const string& name, CommandRun run);
  const char* name(int number) const;
  int is_valid(int number) const;
  int table_size() const { return size; }
  int execute(int number, CvStream& s, Machine* m, void* arg);

 private:
  int size;
  CommandTableMember* table;
};
