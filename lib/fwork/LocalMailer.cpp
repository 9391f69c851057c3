#include "fwork/LocalMailer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "thread/BoundedChild.h"
#include "util/Debug.h"
#include "util/WriteAll.h"

namespace {

struct MailSettings {
  std::mutex lock;
  std::string program = LocalMailer::kDefaultMailProgram;
  std::string spool_dir;
};

MailSettings& settings() {
  static MailSettings s;
  return s;
}

std::atomic<unsigned> g_spool_seq{0};

constexpr auto kProgramTimeLimit = std::chrono::seconds(120);

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
}

std::vector<std::string> split(const char* text, bool commas) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text ? text : ""; *p; p++) {
    bool sep = commas ? is_separator(*p) : (*p == ' ' || *p == '\t');
    if (sep) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *p;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool safe_recipient(const std::string& r) {
  if (r.empty() || r[0] == '-') return false;
  for (unsigned char c : r) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '+' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// What the log may show of a refused recipient: control characters in it
// must not forge log lines.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

// A header text on one line: line breaks inside it would end the header or
// the header block (a subject given as "...\n" would otherwise start the body).
std::string one_line(const char* text) {
  std::string out;
  for (const char* p = text; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool write_all(int fd, const std::string& text) {
  return ::write_all(fd, text.data(), text.size());
}

int run_program(const std::string& line, const std::vector<std::string>& recipients, const std::string& msg) {
  // REQUIRES: the line holds at least one word.
  std::vector<std::string> args = split(line.c_str(), false);
  args.insert(args.end(), recipients.begin(), recipients.end());

  // The message goes in through an unlinked in-memory file rather than a
  // pipe: nothing can block on a full pipe, and a program that exits early
  // cannot raise SIGPIPE in the daemon.
  int fd = memfd_create("corva-mail", MFD_CLOEXEC);
  if (fd < 0) {
    dprintfx(D_ALWAYS, "LocalMailer: cannot hold the message for %s: %s\n", args[0].c_str(), strerror(errno));
    return -1;
  }
  if (!write_all(fd, msg) || lseek(fd, 0, SEEK_SET) != 0) {
    dprintfx(D_ALWAYS, "LocalMailer: cannot hold the message for %s: %s\n", args[0].c_str(), strerror(errno));
    close(fd);
    return -1;
  }
  BoundedChild::Options o;
  o.argv = args;
  o.search_path = true;
  o.stdin_fd = fd;
  o.time_limit = kProgramTimeLimit;
  BoundedChild::Result r = BoundedChild::run(o);
  close(fd);
  switch (r.outcome) {
    case BoundedChild::Outcome::kSpawnFailed:
      dprintfx(D_ALWAYS, "LocalMailer: cannot run the mail program %s: %s\n", args[0].c_str(),
               strerror(r.error));
      return -1;
    case BoundedChild::Outcome::kKilled:
      dprintfx(D_ALWAYS, "LocalMailer: the mail program %s did not end in time and was killed.\n",
               args[0].c_str());
      return -1;
    case BoundedChild::Outcome::kWaitFailed:
      dprintfx(D_ALWAYS, "LocalMailer: cannot learn how the mail program %s ended: %s\n", args[0].c_str(),
               strerror(r.error));
      return -1;
    case BoundedChild::Outcome::kEnded:
      break;
  }
  int status = r.status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFEXITED(status)) {
      dprintfx(D_ALWAYS, "LocalMailer: the mail program %s ended with status %d.\n", args[0].c_str(),
               WEXITSTATUS(status));
    } else {
      dprintfx(D_ALWAYS, "LocalMailer: the mail program %s was ended by signal %d.\n", args[0].c_str(),
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return -1;
  }
  return 0;
}

// The uid and gid of the local account name; false when there is none.
bool local_account(const std::string& name, uid_t* uid, gid_t* gid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  *uid = found->pw_uid;
  *gid = found->pw_gid;
  return true;
}

// Gives the message file to its recipient, so that the recipient can read
// it; a recipient that is not a local account leaves it the daemon's.
void give_to(int fd, const std::string& recipient, const std::string& path) {
  uid_t uid;
  gid_t gid;
  if (!local_account(recipient, &uid, &gid)) {
    dprintfx(D_ALWAYS, "LocalMailer: %s is not a local account; %s stays the daemon's.\n", recipient.c_str(),
             path.c_str());
    return;
  }
  if (fchown(fd, uid, gid) != 0)
    dprintfx(D_ALWAYS, "LocalMailer: cannot give %s to %s: %s; it stays the daemon's.\n", path.c_str(),
             recipient.c_str(), strerror(errno));
}

// One file for the recipient in the spool directory.
int write_spool_file(const std::string& dir, const std::string& recipient, const std::string& msg) {
  // Written under a dot name first, so that a reader of the spool never
  // takes a half-written message.
  for (int attempt = 0; attempt < 100; attempt++) {
    char name[96];
    snprintf(name, sizeof name, "mail.%lld.%d.%06u", static_cast<long long>(time(nullptr)),
             static_cast<int>(getpid()), g_spool_seq.fetch_add(1));
    std::string final_path = dir + "/" + name;
    std::string temp_path = dir + "/." + name;
    int fd = open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      dprintfx(D_ALWAYS, "LocalMailer: cannot create %s: %s\n", temp_path.c_str(), strerror(errno));
      return -1;
    }
    give_to(fd, recipient, final_path);
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, msg);
    int err = errno;
    if (close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok) {
      struct stat st;
      if (lstat(final_path.c_str(), &st) == 0) {
        unlink(temp_path.c_str());
        continue;
      }
      if (rename(temp_path.c_str(), final_path.c_str()) == 0) return 0;
      err = errno;
    }
    unlink(temp_path.c_str());
    dprintfx(D_ALWAYS, "LocalMailer: cannot write %s: %s\n", final_path.c_str(), strerror(err));
    return -1;
  }
  dprintfx(D_ALWAYS, "LocalMailer: cannot find a free file name in %s.\n", dir.c_str());
  return -1;
}

// Each recipient gets a file of its own: a private file can belong to one
// reader only.
int write_spool(const std::string& dir, const std::vector<std::string>& recipients, const std::string& msg) {
  if (dir.empty()) {
    dprintfx(D_ALWAYS, "LocalMailer: no mail program and no mail spool directory; the mail is not sent.\n");
    return -1;
  }
  int rc = 0;
  for (const auto& r : recipients)
    if (write_spool_file(dir, r, msg) != 0) rc = -1;
  return rc;
}

}  // namespace

LocalMailer::LocalMailer() = default;
LocalMailer::~LocalMailer() = default;

void LocalMailer::configure(const char* mail_program, const char* spool_dir) {
  MailSettings& s = settings();
  std::lock_guard<std::mutex> g(s.lock);
  s.program = mail_program ? mail_program : kDefaultMailProgram;
  s.spool_dir = spool_dir ? spool_dir : "";
}

void LocalMailer::initialize(string to, string from, string subject) {
  to_ = to;
  from_ = from;
  subject_ = subject;
  body_ = "";
}

void LocalMailer::append_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  body_ += string::vformat(fmt, ap);
  va_end(ap);
}

int LocalMailer::send() {
  std::vector<std::string> recipients = split(to_.c_str(), true);
  if (recipients.empty()) {
    dprintfx(D_ALWAYS, "LocalMailer: the mail \"%s\" has no recipient; it is not sent.\n",
             one_line(subject_.c_str()).c_str());
    return -1;
  }
  for (const auto& r : recipients) {
    if (!safe_recipient(r)) {
      dprintfx(D_ALWAYS, "LocalMailer: refusing the recipient \"%s\"; the mail is not sent.\n",
               printable(r).c_str());
      return -1;
    }
  }

  std::string msg = "To: ";
  for (size_t i = 0; i < recipients.size(); i++) {
    if (i) msg += ", ";
    msg += recipients[i];
  }
  msg += "\n";
  std::string from = one_line(from_.c_str());
  if (!from.empty()) msg += "From: " + from + "\n";
  msg += "Subject: " + one_line(subject_.c_str()) + "\n\n";
  msg.append(body_.c_str(), static_cast<size_t>(body_.length()));

  std::string program, spool_dir;
  {
    MailSettings& s = settings();
    std::lock_guard<std::mutex> g(s.lock);
    program = s.program;
    spool_dir = s.spool_dir;
  }
  // A setting of blanks only is as empty as an empty one.
  bool to_spool = split(program.c_str(), false).empty();
  int rc = to_spool ? write_spool(spool_dir, recipients, msg) : run_program(program, recipients, msg);
  if (rc == 0) sent++;
  return rc;
}
