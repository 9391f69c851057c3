/*
 * Maps transaction numbers to drivers through a fixed array indexed by the number itself. Every
 * access checks the range 0 to size - 1 first, so numbers read from a connection can be passed in
 * unchecked.
 */
#include "fwork/CommandTable.h"

// A zero or negative n gives size 0, for which every number is invalid, though one element is
// still allocated.
CommandTable::CommandTable(int n) : size(n > 0 ? n : 0), table(new CommandTableMember[size > 0 ? size : 1]) {}

CommandTable::~CommandTable() { delete[] table; }

// A number outside the table is ignored without a message; registering a number twice keeps the
// later entry.
void CommandTable::initCmd(int number, const string& name, CommandRun run) {
  if (number < 0 || number >= size) return;
  table[number].name = name;
  table[number].run = run;
}

const char* CommandTable::name(int number) const {
  if (number < 0 || number >= size) return "";
  return table[number].name.c_str();
}

int CommandTable::is_valid(int number) const {
  return number >= 0 && number < size && table[number].run != nullptr;
}

int CommandTable::execute(int number, CvStream& s, Machine* m, void* arg) {
  if (!is_valid(number)) return -1;
  return table[number].run(s, m, arg);
}
