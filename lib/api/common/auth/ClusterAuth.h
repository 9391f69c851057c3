// cvr_cluster_auth: the public call that makes the cluster's key material
// in the directory named by SEC_KEY_DIRECTORY (default /var/corva/security):
//   cluster.key       the private key (RSA, 3072 bits, PKCS#8 PEM), mode 0600
//   cluster.pub       its public key (PEM), mode 0644
//   cluster.crt       a self-signed X.509 certificate of that key for the
//                     cluster (PEM, SHA-256, ten years), mode 0644
//   authorized_keys/  the directory of the authorized keys, mode 0700
// The directory is made with mode 0700 when it is missing (its missing
// parents with 0755). The key directory and authorized_keys/, made or found,
// must be directories of the effective user that no one else can write
// (no symbolic link); they are then given mode 0700, and anything else fails.
// Each file is written as a temporary file of its own, made with O_EXCL and
// mode 0600 in that directory, synced and given its mode; only when all
// three are written are they renamed over the files' names, the private key
// last, the old files kept under second names until then and put back after
// a failed rename. So the set is either the old one or the whole new one and
// the private key is never readable by others; the directory is synced
// after the renames. Material already there is replaced. The private key is
// never printed, logged or put in a message.
//
// cvr_cluster_auth(version, list, &error): version CVR_CLUSTER_AUTH_VERSION
// (410); list a NULL-ended array of requests, of which the first is done
// (CVR_CLUSTER_AUTH_GENKEY). Reads the configuration (CORVA_CONFIG, else
// /etc/Corva.cfg). Answers 0 on success and -1 on failure; either way
// *error receives a new CvError (the caller writes it with cvr_error and
// so deletes it): what was made, or why nothing was, naming the call that
// failed and its reason. A NULL error is allowed (the message is dropped).
// Thread safety: none; one call at a time in a process.
#pragma once

class CvError;

constexpr int CVR_CLUSTER_AUTH_VERSION = 410;

enum cvr_cluster_auth_op_t {
  CVR_CLUSTER_AUTH_GENKEY = 0,
};

struct cvr_cluster_auth_param {
  cvr_cluster_auth_op_t op;
};

int cvr_cluster_auth(int version, cvr_cluster_auth_param** list, CvError** error);
