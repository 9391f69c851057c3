// The actions of cvreinitcmd, one per option; each prints its own output
// and messages through the default printer and answers its result.
//
// handle_optionA(file, pres, tres): the regression data file: up to four
// lines of seven blank-separated decimal numbers (blank lines skipped): the
// two fitted series, then the two explanatory ones. 0 and the coefficients
// of both fits appended to pres and tres; -2 when the file cannot be opened;
// -3 when it has a fifth line; -4 for a line that is longer than 1023
// characters or does not hold seven numbers; the (negative) result of
// CvEnergyUtil::cal_coefficients when a fit fails.
// handle_optionC(): prints "gips = %f, gbs = %f"; 0, or -1 when a
// measurement variable is missing or unusable (EinitNumbers.h).
// handle_optionF(): prints the nominal frequency of CPU 0; -1 when the node
// does not tell it.
// handle_optionL(session, dir): the agreement check (CoeffDirectory.h);
// when the files agree, stores the averages and prints them, one line per
// frequency; when machines disagree, prints them. 0 when stored, else
// negative or 1.
// handle_optionM(session, file): 1 when the file's coefficients match the
// database's, 0 when not, negative when the database or the file cannot be
// read.
// handle_optionN(session): prints the configuration's energy-aware
// machines; -1 when there is none or no configuration.
// Not thread-safe: the command is single-threaded.
#pragma once

#include <vector>

class EinitSession;

int handle_optionA(const char* file, std::vector<double>& pres, std::vector<double>& tres);
int handle_optionC();
int handle_optionF();
int handle_optionL(EinitSession& session, const char* dir);
int handle_optionM(EinitSession& session, const char* file);
int handle_optionN(EinitSession& session);
