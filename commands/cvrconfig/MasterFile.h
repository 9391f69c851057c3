// MasterFile holds the edits cvrconfig makes to the master configuration
// file (CvMasterConfig::path()) while it initialises the database.
//
// Texts are whole file texts, one line per line, each ending in a line
// break. comment_out(text, key) puts "#" in front of every line that sets
// key: a line that is no comment and not blank whose text before its first
// "=" is key once trimmed (case ignored). Only such lines: a line that
// merely mentions the key, or sets a longer key (CorvaConfigShmKey beside
// CorvaConfig), is kept as it is.
//
// replace(path, text, mode) writes text to a new file in the same directory
// and renames it over path, so that a reader sees the old file or the new
// one and a failed write leaves the old file whole; the new file gets mode
// (permission bits) and, when the caller may, the old file's owner; a path
// that is a symbolic link stays one, the file it names is replaced. false
// (with errno's reason logged) when the file could not be replaced.
// value(path, key): the value the programs read for key (CvMasterConfig:
// the key spelt exactly, the last line setting it), trimmed; false when the
// file cannot be read or has no such line. Only the initialisation (-i)
// uses it: it must read CorvaDB and CorvaConfig from a master file that
// CvMasterConfig refuses (a malformed line elsewhere), since it is the step
// that rewrites that file; the other modes read it through CvMasterConfig.
// Thread safety: none needed; the command is single-threaded.
#pragma once

#include <sys/types.h>

#include <string>

namespace master_file {

bool read(const std::string& path, std::string* text);
std::string comment_out(const std::string& text, const char* key);
bool replace(const std::string& path, const std::string& text, mode_t mode);
bool value(const std::string& path, const char* key, std::string* out);
// The key a `Key = value` line sets ("" for comments, blank lines and lines
// without "=").
std::string line_key(const std::string& line);

}  // namespace master_file
