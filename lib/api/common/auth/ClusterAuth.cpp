#include "api/common/auth/ClusterAuth.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/common/ApiProcess.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "net/LocalHost.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/WriteAll.h"

namespace {

constexpr int kKeyBits = 3072;
constexpr long kCertificateSeconds = 10L * 365 * 24 * 60 * 60;

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// Why the last library call failed: OpenSSL's queue of errors, oldest
// first, emptied.
std::string crypto_reason() {
  std::string why;
  char buf[256];
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!why.empty()) why += "; ";
    why += buf;
  }
  return why.empty() ? "no reason given" : why;
}

// The failure record: the message that cvr_error writes.
int fail(CvError** error, const std::string& text) {
  if (error) *error = new CvError(0, CvError::SEVERROR, nullptr, "%s: %s\n", dprintf_command(), text.c_str());
  return -1;
}

int crypto_fail(CvError** error, const char* call) {
  return fail(error, std::string(call) + " failed: " + crypto_reason() + ".");
}

// A directory of key material is this user's alone: a directory itself, not
// a symbolic link, owned by the effective user and writable by no one else.
// It is then given mode 0700. Empty, or why it cannot be used.
std::string own_directory(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return strerror(errno);
  if (S_ISLNK(st.st_mode)) return "It is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return strerror(ENOTDIR);
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  std::string why;
  if (fstat(fd, &st) != 0)
    why = strerror(errno);
  else if (st.st_uid != geteuid())
    why = "It is owned by another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "Others can write to it";
  else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
    why = std::string("Its mode cannot be changed: ") + strerror(errno);
  close(fd);
  return why;
}

// Makes dir (mode 0700) and its missing parents (0755); empty or the reason.
std::string make_directory(const std::string& dir) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
      std::string parent = dir.substr(0, at);
      if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
        return "Cannot create the directory " + parent + ": " + strerror(errno) + ".";
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return "Cannot create the directory " + dir + ": " + strerror(errno) + ".";
  }
  std::string why = own_directory(dir);
  if (!why.empty()) return "Cannot use " + dir + " as the key directory: " + why + ".";
  return "";
}

// A file written whole under a temporary name, not yet in place.
struct Staged {
  std::string temporary;
  std::string path;
};

// Writes the bytes of bio to a new temporary file in dir (O_EXCL, 0600),
// syncs it and gives it mode; empty or the reason. The temporary file is
// removed again on failure.
std::string stage(const std::string& dir, const char* name, BIO* bio, mode_t mode, Staged& out) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string tmpl = dir + "/." + name + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return "Cannot create a file in " + dir + ": " + strerror(errno) + ".";
  std::string temporary = buf.data();
  bool ok = n >= 0 && fchmod(fd, 0600) == 0 && write_all(fd, data, static_cast<size_t>(n)) && fsync(fd) == 0 &&
            fchmod(fd, mode) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return "Cannot write " + dir + "/" + name + ": " + strerror(error) + ".";
  }
  out.temporary = temporary;
  out.path = dir + "/" + name;
  return "";
}

// A PEM text in memory; the private key's buffer is taken from the secure
// heap where there is one and cleared when freed.
Owned<BIO> memory_bio(bool secret) { return Owned<BIO>(BIO_new(secret ? BIO_s_secmem() : BIO_s_mem())); }

// The certificate's common name: the cluster's name, else this host's.
std::string common_name(CvCluster* c) {
  std::string name = c ? std::string(c->getMyName().c_str()) : std::string();
  if (name.empty() || name == "default") name = local_host_name().c_str();
  if (name.empty()) name = "cluster";
  return name.substr(0, 64);
}

Owned<X509> self_signed(EVP_PKEY* key, const std::string& cn) {
  Owned<X509> x(X509_new());
  Owned<BIGNUM> serial(BN_new());
  if (!x || !serial || !BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) || !X509_set_version(x.get(), 2) ||
      !X509_gmtime_adj(X509_getm_notBefore(x.get()), 0) ||
      !X509_gmtime_adj(X509_getm_notAfter(x.get()), kCertificateSeconds) || !X509_set_pubkey(x.get(), key))
    return nullptr;
  X509_NAME* n = X509_get_subject_name(x.get());
  const auto* text = reinterpret_cast<const unsigned char*>(cn.c_str());
  if (!X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Corva"), -1, -1,
                                  0) ||
      !X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, text, -1, -1, 0) || !X509_set_issuer_name(x.get(), n) ||
      X509_sign(x.get(), key, EVP_sha256()) <= 0)
    return nullptr;
  return x;
}

void unstage(std::vector<Staged>& files) {
  for (const Staged& s : files) unlink(s.temporary.c_str());
  files.clear();
}

int make_key_material(const std::string& dir, CvCluster* cluster, CvError** error) {
  std::string why = make_directory(dir);
  if (!why.empty()) return fail(error, why);

  ERR_clear_error();
  Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kKeyBits)));
  if (!key) return crypto_fail(error, "EVP_PKEY_Q_keygen");
  Owned<X509> certificate = self_signed(key.get(), common_name(cluster));
  if (!certificate) return crypto_fail(error, "X509_sign");

  Owned<BIO> private_pem = memory_bio(true), public_pem = memory_bio(false), certificate_pem = memory_bio(false);
  if (!private_pem || !public_pem || !certificate_pem) return crypto_fail(error, "BIO_new");
  if (!PEM_write_bio_PrivateKey(private_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    return crypto_fail(error, "PEM_write_bio_PrivateKey");
  if (!PEM_write_bio_PUBKEY(public_pem.get(), key.get())) return crypto_fail(error, "PEM_write_bio_PUBKEY");
  if (!PEM_write_bio_X509(certificate_pem.get(), certificate.get())) return crypto_fail(error, "PEM_write_bio_X509");

  struct Item {
    const char* name;
    BIO* bio;
    mode_t mode;
  } items[] = {
      {"cluster.key", private_pem.get(), 0600},
      {"cluster.pub", public_pem.get(), 0644},
      {"cluster.crt", certificate_pem.get(), 0644},
  };
  std::vector<Staged> staged;
  for (const Item& i : items) {
    Staged s;
    why = stage(dir, i.name, i.bio, i.mode, s);
    if (!why.empty()) {
      unstage(staged);
      return fail(error, why);
    }
    staged.push_back(s);
  }
  std::string keys = dir + "/authorized_keys";
  struct stat st;
  if (mkdir(keys.c_str(), 0700) != 0 && errno != EEXIST) {
    int e = errno;
    unstage(staged);
    return fail(error, "Cannot create the directory " + keys + ": " + strerror(e) + ".");
  }
  if (lstat(keys.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    unstage(staged);
    return fail(error, "Cannot create the directory " + keys + ": " + strerror(ENOTDIR) + ".");
  }
  why = own_directory(keys);
  if (!why.empty()) {
    unstage(staged);
    return fail(error, "Cannot use " + keys + " as the authorized-keys directory: " + why + ".");
  }
  // The three files go in place as one set: what was there is kept under a
  // second name first, the private key is renamed last, and after a failed
  // rename the files already renamed are put back, so that the key never
  // sits beside a certificate or public key of another key.
  std::vector<std::string> kept(staged.size());
  for (size_t i = 0; i < staged.size(); ++i) {
    if (lstat(staged[i].path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::string backup = staged[i].temporary + ".old";
    if (link(staged[i].path.c_str(), backup.c_str()) != 0) {
      int e = errno;
      for (size_t k = 0; k < i; ++k)
        if (!kept[k].empty()) unlink(kept[k].c_str());
      unstage(staged);
      return fail(error, "Cannot keep " + staged[i].path + " while it is replaced: " + strerror(e) + ".");
    }
    kept[i] = backup;
  }
  const size_t order[] = {1, 2, 0};  // cluster.pub, cluster.crt, then cluster.key
  for (size_t n = 0; n < staged.size(); ++n) {
    size_t i = order[n];
    if (rename(staged[i].temporary.c_str(), staged[i].path.c_str()) == 0) continue;
    int e = errno;
    bool restored = true;
    for (size_t m = 0; m < n; ++m) {
      size_t j = order[m];
      // A copy that cannot be put back stays under its second name.
      if (!kept[j].empty() ? rename(kept[j].c_str(), staged[j].path.c_str()) != 0
                           : unlink(staged[j].path.c_str()) != 0)
        restored = false;
      kept[j].clear();
    }
    for (size_t m = n; m < staged.size(); ++m) unlink(staged[order[m]].temporary.c_str());
    for (const std::string& k : kept)
      if (!k.empty()) unlink(k.c_str());
    return fail(error, "Cannot put " + staged[i].path + " in place: " + strerror(e) + "." +
                           (restored ? std::string()
                                     : " The key material in " + dir + " no longer matches: make it again."));
  }
  for (const std::string& k : kept)
    if (!k.empty()) unlink(k.c_str());
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) {
    int e = errno;
    if (d >= 0) close(d);
    return fail(error, "Cannot sync the directory " + dir + ": " + strerror(e) + ".");
  }
  close(d);
  if (error)
    *error = new CvError(0, CvError::SEVINFO, nullptr,
                         "%s: The cluster key pair, its certificate and the authorized-keys directory were created "
                         "in %s.\n",
                         dprintf_command(), dir.c_str());
  return 0;
}

}  // namespace

int cvr_cluster_auth(int version, cvr_cluster_auth_param** list, CvError** error) {
  if (error) *error = nullptr;
  if (version != CVR_CLUSTER_AUTH_VERSION)
    return fail(error, "The interface version " + std::to_string(version) + " is not supported.");
  if (!list || !list[0] || list[0]->op != CVR_CLUSTER_AUTH_GENKEY)
    return fail(error, "No valid cluster key request was given.");
  ApiProcess process;
  process.initialize(0, nullptr);
  process.config();
  CvCluster* cluster = CvConfig::this_cluster;
  if (!process.config_complete || !cluster) {
    if (error)
      *error = new CvError(0, CvError::SEVERROR, nullptr, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n",
                           dprintf_command());
    return -1;
  }
  std::string dir = cluster->get_string(CV_VarSecKeyDirectory).c_str();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty() || dir[0] != '/') return fail(error, "SEC_KEY_DIRECTORY must name an absolute directory.");
  return make_key_material(dir, cluster, error);
}
