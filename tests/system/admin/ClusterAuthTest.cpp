// cvrclusterauth as a program: its command line, and -k making the cluster's
// key material in SEC_KEY_DIRECTORY: a private key only its owner can read
// that matches the self-signed certificate and the public key (loaded back
// with libcrypto), an authorized-keys directory, nothing of the private key
// on the output, and a failure with the library's message and status 1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/admin/RunCommand.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// The whole short usage text, without the program-name prefix that the error messages carry. The
// -H case expects its output to start with this same text, so a change here moves both
// expectations.
const char* const kUsage = "Usage: cvrclusterauth { -? | -H | -v |-k }\n";

// Gives each test a directory of its own and a chain of settings inside it: Corva.cfg names
// cluster.cfg, which names the key directory. run() hands the command that Corva.cfg, so a test
// steers it only through what it writes there.
class ClusterAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // Neither "security" nor "cluster" below it is made here, so a successful -k has to create the
    // missing parent as well.
    keys = dir.file("security/cluster");
    configure("SEC_KEY_DIRECTORY = " + keys + "\n");
  }
  // Writes the whole cluster file anew, so a setting from an earlier call does not linger. It also
  // points Corva.cfg back at that file.
  void configure(const std::string& cluster) {
    write_file(dir.file("cluster.cfg"), cluster);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
  }
  int run(const std::vector<std::string>& args, std::string& printed) {
    std::vector<std::string> argv{CVR_CVRCLUSTERAUTH_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, dir.file("Corva.cfg"), dir.file("printed"), printed, 120000);
  }
  // Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
  // the setuid, setgid and sticky bits beside the permissions, so a comparison with 0700 also
  // fails if one of those is set. A missing path gives -1, which equals no mode.
  static int mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }

  TempDir dir{"clusterauth"};
  std::string keys;
};

TEST_F(ClusterAuth, TheCommandLineTakesExactlyOneRequest) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string printed;  // exactly, or its start with a trailing '*'
  } cases[] = {
      {{}, 1, kUsage},
      {{"-k", "-k"}, 1, kUsage},
      {{"-x"}, 1, kUsage},
      {{"extra"}, 1, kUsage},
      {{"-?"}, 0, kUsage},
      {{"-k", "-?anything"}, 0, kUsage},
      {{"-H"}, 0,
       std::string(kUsage) +
           "\nOptions:\n\n -?  Provides a short usage message.\n\n -H  Provides extended help information.\n\n -v  "
           "Outputs the name of the command, release number, service level,\n     service level date, and operating "
           "system used to build the command.\n\n -k  Creates a public and private key, a security certificate,\n "
           "    and a directory for authorized keys.\n\n"},
      {{"-v"}, 0, "cvrclusterauth   *"},
      {{"-k", "\xc3\xa9"}, 1,
       "cvrclusterauth: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
       "Exiting.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::string printed;
    EXPECT_EQ(run(c.args, printed), c.code);
    // A trailing '*' is cut off and the rest must stand at position 0 of the output:
    // "cvrclusterauth   *" accepts whatever follows the name and its three spaces.
    if (!c.printed.empty() && c.printed.back() == '*') {
      EXPECT_EQ(printed.rfind(c.printed.substr(0, c.printed.size() - 1), 0), 0u) << printed;
      // Of the cases above only -v has a starred text, so this line is about its output. Another
      // starred case would be held to it too.
      EXPECT_NE(printed.find("  230\n"), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, c.printed);
    }
  }
  // Three of the cases contain -k beside something else (a second -k, -?anything, a non-ASCII
  // word), so this also shows that such a line is settled before any key work begins.
  EXPECT_EQ(access(keys.c_str(), F_OK), -1) << "only -k makes anything";
}

TEST_F(ClusterAuth, KeyMakesAMatchingKeyPairCertificateAndAuthorizedKeysDirectory) {
  std::string printed;
  ASSERT_EQ(run({"-k"}, printed), 0) << printed;
  EXPECT_EQ(printed,
            "cvrclusterauth: The cluster key pair, its certificate and the authorized-keys directory were created in " +
                keys + ".\n");
  EXPECT_EQ(mode_of(keys), 0700);
  EXPECT_EQ(mode_of(keys + "/cluster.key"), 0600);
  EXPECT_EQ(mode_of(keys + "/cluster.pub"), 0644);
  EXPECT_EQ(mode_of(keys + "/cluster.crt"), 0644);
  EXPECT_EQ(mode_of(keys + "/authorized_keys"), 0700);
  struct stat st;
  // mode_of() masks the file type away, so 0700 alone would not tell a directory from a plain
  // file.
  ASSERT_EQ(stat((keys + "/authorized_keys").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  FILE* f = fopen((keys + "/cluster.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  // No passphrase is supplied: the key is expected to be stored unencrypted, since libcrypto's
  // default callback would otherwise ask for one on the terminal.
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 3072);
  f = fopen((keys + "/cluster.crt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(cert, nullptr);
  f = fopen((keys + "/cluster.pub").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* pub = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(pub, nullptr);
  // This compares only the public key inside the certificate with the private key. The signature
  // is checked by X509_verify on the next line, and the equal subject and issuer names complete
  // the self-signed property.
  EXPECT_EQ(X509_check_private_key(cert, key), 1) << "the certificate is the private key's";
  EXPECT_EQ(X509_verify(cert, key), 1) << "self-signed with it";
  EXPECT_EQ(EVP_PKEY_eq(pub, key), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);

  // Made again: new material, whole, and still only the owner's.
  ASSERT_EQ(run({"-k"}, printed), 0) << printed;
  f = fopen((keys + "/cluster.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* again = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(again, nullptr);
  // The first run's key is still held in memory, so the file now on disk can be compared with it.
  // EVP_PKEY_eq gives 1 only for equal keys.
  EXPECT_NE(EVP_PKEY_eq(again, key), 1);
  EXPECT_EQ(mode_of(keys + "/cluster.key"), 0600);
  std::string listing;
  // -a lists names that start with a dot too, so a hidden leftover would show. The listing itself
  // is captured outside the key directory and cannot appear in it.
  ASSERT_EQ(run_command({"/bin/ls", "-a", keys}, "", dir.file("ls"), listing), 0);
  EXPECT_EQ(listing, ".\n..\nauthorized_keys\ncluster.crt\ncluster.key\ncluster.pub\n") << "no temporary file left";
  // Looks at the second run's output; the first run's was already compared in full.
  EXPECT_EQ(printed.find("PRIVATE KEY"), std::string::npos);
  EVP_PKEY_free(again);
  EVP_PKEY_free(pub);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST_F(ClusterAuth, AFailureGivesItsReasonAndStatusOne) {
  write_file(dir.file("plain"), "a file, not a directory\n");
  // Key directories that others could change: left as they are.
  auto made = [&](const std::string& name, mode_t mode) {
    mkdir(dir.file(name).c_str(), 0700);
    chmod(dir.file(name).c_str(), mode);
    return dir.file(name);
  };
  std::string open_keys = made("open", 0777), group_keys = made("group", 0770), real = made("real", 0700);
  // The target is an acceptable 0700 directory of the caller's own, so the link is the only ground
  // for refusal.
  ASSERT_EQ(symlink(real.c_str(), dir.file("link").c_str()), 0);
  // The key directory itself is in order here, so the check has to reach the authorized-keys
  // directory inside it.
  made("shared", 0700);
  std::string open_authorized = made("shared/authorized_keys", 0777);
  std::string theirs = made("theirs", 0700);
  bool root = geteuid() == 0;
  if (root) {
    // Only the owner is wrong in this case, as the mode stays 0700. Giving a directory away takes
    // root, and without root the case's expected text is left empty, which makes the loop skip it.
    ASSERT_EQ(chown(theirs.c_str(), 1, 1), 0);
  }
  struct Case {
    const char* what;
    std::string cluster;
    std::string printed;
    std::string unchanged;  // a directory whose mode stays
    int mode;
  } cases[] = {
      {"a key directory below a file", "SEC_KEY_DIRECTORY = " + dir.file("plain/keys") + "\n",
       "cvrclusterauth: Cannot create the directory " + dir.file("plain/keys") + ": Not a directory.\n", "", 0},
      {"a relative key directory", "SEC_KEY_DIRECTORY = keys\n",
       "cvrclusterauth: SEC_KEY_DIRECTORY must name an absolute directory.\n", "", 0},
      {"a key directory everyone can write", "SEC_KEY_DIRECTORY = " + open_keys + "\n",
       "cvrclusterauth: Cannot use " + open_keys + " as the key directory: Others can write to it.\n", open_keys,
       0777},
      {"a key directory its group can write", "SEC_KEY_DIRECTORY = " + group_keys + "\n",
       "cvrclusterauth: Cannot use " + group_keys + " as the key directory: Others can write to it.\n",
       group_keys, 0770},
      {"a key directory that is a symbolic link", "SEC_KEY_DIRECTORY = " + dir.file("link") + "\n",
       "cvrclusterauth: Cannot use " + dir.file("link") + " as the key directory: It is a symbolic link.\n", real,
       0700},
      {"an authorized-keys directory everyone can write", "SEC_KEY_DIRECTORY = " + dir.file("shared") + "\n",
       "cvrclusterauth: Cannot use " + open_authorized + " as the authorized-keys directory: Others can write to it.\n",
       open_authorized, 0777},
      {"a key directory of another user", "SEC_KEY_DIRECTORY = " + theirs + "\n",
       root ? "cvrclusterauth: Cannot use " + theirs + " as the key directory: It is owned by another user.\n" : "",
       theirs, 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.printed.empty()) continue;  // another user's directory needs root to be made
    configure(c.cluster);
    std::string printed;
    EXPECT_EQ(run({"-k"}, printed), 1);
    EXPECT_EQ(printed, c.printed);
    if (!c.unchanged.empty()) {
      EXPECT_EQ(mode_of(c.unchanged), c.mode);
      std::string listing;
      ASSERT_EQ(run_command({"/bin/ls", "-A", c.unchanged}, "", dir.file("ls"), listing), 0);
      // The key, public key and certificate names all start with "cluster.", so one search covers
      // the three. For the symbolic link the directory listed is its target, which shows that
      // nothing was written through the link.
      EXPECT_EQ(listing.find("cluster."), std::string::npos) << listing;
    }
  }

  // A key directory and an authorized-keys directory found with looser
  // modes that only their owner can write are made the owner's alone.
  std::string loose = made("loose", 0755);
  made("loose/authorized_keys", 0750);
  configure("SEC_KEY_DIRECTORY = " + loose + "\n");
  {
    std::string printed;
    EXPECT_EQ(run({"-k"}, printed), 0) << printed;
    EXPECT_EQ(mode_of(loose), 0700);
    EXPECT_EQ(mode_of(loose + "/authorized_keys"), 0700);
  }

  // A file that cannot be put in place leaves the whole old set: the
  // private key still matches the certificate and the public key.
  std::string old_key = read_file(loose + "/cluster.key"), old_pub = read_file(loose + "/cluster.pub");
  // Without this, two failed reads could compare as equal empty strings further down.
  ASSERT_FALSE(old_key.empty());
  ASSERT_EQ(unlink((loose + "/cluster.crt").c_str()), 0);
  made("loose/cluster.crt", 0700);
  // A file cannot be renamed over a directory, and the entry inside keeps a plain rmdir from
  // clearing the way.
  write_file(loose + "/cluster.crt/held", "a directory where the certificate goes\n");
  {
    std::string printed;
    EXPECT_EQ(run({"-k"}, printed), 1);
    EXPECT_EQ(printed, "cvrclusterauth: Cannot put " + loose + "/cluster.crt in place: Is a directory.\n");
    // Each successful -k makes a different key, so identical text means the old key is the one in
    // place, not a fresh one.
    EXPECT_EQ(read_file(loose + "/cluster.key"), old_key);
    EXPECT_EQ(read_file(loose + "/cluster.pub"), old_pub);
    std::string listing;
    ASSERT_EQ(run_command({"/bin/ls", "-A", loose}, "", dir.file("ls"), listing), 0);
    EXPECT_EQ(listing, "authorized_keys\ncluster.crt\ncluster.key\ncluster.pub\n") << "no temporary file left";
  }
  // No configuration at all.
  std::string printed;
  // Bypasses configure(), which would point Corva.cfg back at an existing cluster file. The
  // message is searched for, not compared whole, so other output may stand around it.
  write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("missing.cfg") + "\n");
  EXPECT_EQ(run({"-k"}, printed), 1);
  EXPECT_NE(printed.find("cvrclusterauth: 2512-023 Could not obtain configuration data.\n"), std::string::npos)
      << printed;
}

}  // namespace
