/*
 * Reads lists of words, hosts and job ids from the command line, and holds helpers for query
 * levels, character checks and the Corva_CM file. The list readers share a cursor, a pointer to
 * the caller's argv position, and move it past each word they accept, so the caller can go on at
 * the word where they stopped. Lists are zero-filled arrays that end in an empty slot; this lets a
 * half-built list be freed at any point.
 */
#include "api/common/CmdLineLists.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "net/LocalHost.h"
#include "util/Debug.h"

namespace {

void no_memory() {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 10, "%1$s: 2512-010 Unable to allocate memory.\n", dprintf_command());
}

bool is_option_word(const char* w) {
  return w && w[0] == '-';
}

// Room for 128 entries and the terminator at first, 32 more at a time; the
// new slots are zeroed.
template <class T>
bool grow(T** rep, int* capacity) {
  // The capacity leaves out the terminator: 128 entries have 129 slots, and growing gives 128 + 33
  // = 161 slots for 160 entries. If realloc fails, the old block is still valid and the caller
  // must free it.
  T* grown = static_cast<T*>(realloc(*rep, (static_cast<size_t>(*capacity) + 33) * sizeof(T)));
  if (!grown) return false;
  // Clearing starts at the old terminator, slot 128 in the first growth, and runs to slot 160, the
  // new one.
  memset(static_cast<void*>(grown + *capacity), 0, 33 * sizeof(T));
  *rep = grown;
  *capacity += 32;
  return true;
}

enum class HostForm { kAsIs, kAdjusted };

// Answers null when no words are left, but an empty list when the first word is an option. After a
// failure the count is 0, yet the cursor stays behind the words already read.
char** read_words(char*** argv, int* count, HostForm form) {
  if (count) *count = 0;
  if (!argv || !*argv || !**argv) return nullptr;
  int capacity = 128;
  auto** words = static_cast<char**>(calloc(capacity + 1, sizeof(char*)));
  if (!words) {
    no_memory();
    return nullptr;
  }
  int n = 0;
  while (**argv && !is_option_word(**argv)) {
    if (n == capacity && !grow(&words, &capacity)) {
      free_string_list(words);
      no_memory();
      return nullptr;
    }
    char* copy;
    if (form == HostForm::kAdjusted) {
      // The name is adjusted in a string of its own, so the argument word keeps its text.
      string name(**argv);
      adjustHostName(name);
      copy = strdupx(name.c_str());
    } else {
      copy = strdupx(**argv);
    }
    if (!copy) {
      free_string_list(words);
      no_memory();
      return nullptr;
    }
    words[n++] = copy;
    ++*argv;
  }
  if (count) *count = n;
  return words;
}

void bad_id(const char* word) {
  dprintfx(D_ALWAYS | D_CATALOG, 12, 8,
           "%1$s: 2512-232 The format of character string specified \"%2$s\" is not valid for a Corvane job "
           "or job step.\n",
           dprintf_command(), word);
}

// Answers 1 even for an empty list. On failure it answers 0, with *list null and the size 0.
// Without stop_at_option, a word that starts with '-' is converted like the others.
int read_procs(char*** argv, PROC_ID** list, int* list_size, bool stop_at_option) {
  if (list_size) *list_size = 0;
  *list = nullptr;
  int capacity = 128;
  auto* ids = static_cast<PROC_ID*>(calloc(capacity + 1, sizeof(PROC_ID)));
  if (!ids) {
    no_memory();
    return 0;
  }
  int n = 0;
  if (argv && *argv) {
    while (**argv && !(stop_at_option && is_option_word(**argv))) {
      char* word = **argv;
      if (stop_at_option) {
        // The text behind the '@' names a job manager, which the query does
        // not use.
        char* at = strchr(word, '@');
        // This cuts the caller's own argument: "a.5.0@b" stays "a.5.0" afterwards, and the error
        // message shows the short form too.
        if (at) *at = '\0';
      }
      PROC_ID* id = ConvertToProcId(word);
      if (!id) {
        bad_id(word);
        FreeProcList(ids);
        return 0;
      }
      if (n == capacity && !grow(&ids, &capacity)) {
        // The list has not taken over this id yet, so FreeProcList would not reach its from_host.
        free(id->from_host);
        free(id);
        FreeProcList(ids);
        no_memory();
        return 0;
      }
      // The struct copy carries the pointers inside the id into the list, so only the outer block
      // is freed next.
      ids[n++] = *id;
      free(id);
      ++*argv;
    }
  }
  *list = ids;
  if (list_size) *list_size = n;
  return 1;
}

struct LevelWord {
  const char* word;
  QueryLevel level;
};
constexpr LevelWord kLevels[] = {
    {"CLUSTER", CLUSTER_LEVEL}, {"MACHINE_GROUP", MACHINE_GROUP_LEVEL},
    {"MACHINE", MACHINE_LEVEL}, {"ACROSS_SUPER", ACROSS_SUPER_LEVEL},
    {"SUPER", SUPER_LEVEL},
};

// Whole words are compared without regard to case, so "machine" cannot match MACHINE_GROUP. An
// unknown word answers 1 and leaves level as it was.
int level_of(const char* text, QueryLevel& level) {
  for (const LevelWord& w : kLevels) {
    if (strcasecmp(text, w.word) == 0) {
      level = w.level;
      return 0;
    }
  }
  return 1;
}

bool is_address(const char* name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms.
  unsigned char buf[16];
  return inet_pton(AF_INET, name, buf) == 1 || inet_pton(AF_INET6, name, buf) == 1;
}

}  // namespace

char** GetStrings(char*** argv) {
  return read_words(argv, nullptr, HostForm::kAsIs);
}

char** GetStrings2(char*** argv, int* strings_len) {
  return read_words(argv, strings_len, HostForm::kAsIs);
}

char** GetHosts(char*** argv, Boolean append_domain) {
  // Only the exact value 1 asks for the domain; another nonzero value leaves the names as typed.
  return read_words(argv, nullptr, append_domain == 1 ? HostForm::kAdjusted : HostForm::kAsIs);
}

char** GetHosts2(char*** argv, int* hosts_len) {
  return read_words(argv, hosts_len, HostForm::kAdjusted);
}

// Completes a short name with the local domain: "node7" on host "front.cluster" becomes
// "node7.cluster". Names with a dot, addresses and "localhost" stay as they are, apart from the
// stripping.
void adjustHostName(string& name) {
  name.strip();
  if (name.empty() || name.find('.') >= 0 || is_address(name.c_str()) ||
      strcasecmp(name.c_str(), "localhost") == 0)
    return;
  string local = local_host_name();
  int dot = local.find('.');
  if (dot <= 0 || is_address(local.c_str())) return;
  name += local.substr(dot);
}

int GetProcs2(char*** argv, PROC_ID** list, int* list_size) {
  return read_procs(argv, list, list_size, true);
}

int GetProcs(char*** argv, PROC_ID** list) {
  return read_procs(argv, list, nullptr, false);
}

// The cursor is not moved, so the caller must step over the level word itself.
int parseQueryLevel(char*** argv, QueryLevel& query_level) {
  if (!argv || !*argv || !**argv) return 1;
  return level_of(**argv, query_level);
}

// The caller must set a default first, because an unset variable or an unknown word changes
// nothing.
void initialQueryLevel(QueryLevel& query_level) {
  const char* v = getenv("CORVA_STATUS_LEVEL");
  if (v) level_of(v, query_level);
}

int nls_verify_string(const char* caller_name, const char* text) {
  if (!text) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Bytes above 0x7f lie outside ASCII, so a single accented letter in UTF-8 is enough to answer
    // 1.
    if (*p > 0x7f) return 1;
  }
  return 0;
}

int NLS_CommandLineCheck(int argc, char** argv, char* caller_name) {
  if (!argv) return 0;
  for (int i = 0; i < argc && argv[i]; ++i) {
    int rc = nls_verify_string(caller_name, argv[i]);
    if (rc != 0) return rc;
  }
  return 0;
}

FILE* OpenCmFile(const char* dir, const char* mode) {
  if (!dir) return nullptr;
  char path[4120];
  // A path that does not fit is refused, since a shortened one could name another file.
  if (snprintf(path, sizeof path, "%s/%s", dir, "Corva_CM") >= static_cast<int>(sizeof path)) return nullptr;
  // The mask makes a newly created file 0644 (0666 without the 022 bits). It belongs to the whole
  // process, so the old one is put back right after the open.
  mode_t old = umask(022);
  FILE* fp = fopen(path, mode);
  umask(old);
  return fp;
}

char* ReadCmRec(const char* dir) {
  FILE* fp = OpenCmFile(dir, "rb");
  if (!fp) return nullptr;
  char buf[257];
  // At most 256 bytes are read, which leaves the last place of the buffer for the terminator;
  // longer content is cut there.
  size_t n = fread(buf, 1, 256, fp);
  fclose(fp);
  buf[n] = '\0';
  return strdupx(buf);
}
