#pragma once

#include <cstddef>

#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// Certificate fingerprints as the cluster's web interface shows them: SHA-256, colon-separated hexadecimal pairs.
// Parses a comma-separated list (spaces around commas allowed, letter case free) into upper-case entries;
// none when an entry is malformed or the list is empty.
std::optional<std::vector<std::string>> parsefingerprints(const std::string &text);

// The fingerprint of a DER-encoded certificate, in the same upper-case form.
std::string fingerprintofder(const std::string &der);

// Reads a CA file and checks every certificate block in it, once per configuration: the certificates are kept
// in memory for every later connection (see PeerCheck), so that no handshake reads the file again. Says why the
// file cannot serve as the trust anchors of a group (unreadable, not a regular file, larger than maxcafilebytes,
// a certificate block that cannot be read, no certificate at all); none when it loaded.
std::optional<std::string> loadcafile(const std::string &path);

// A CA file larger than this is refused: no bundle comes near it.
inline constexpr std::size_t maxcafilebytes = 4u << 20;

// What the handshake of one verified connection is to accept: a certificate whose fingerprint is listed; else,
// unless only listed fingerprints may pass, one that chains to the CA file's certificates (or to the system's,
// as libcurl loaded them) and is issued for `host`. A host's name or address counts only where a certificate
// lists it as a subjectAltName: the subject's common name is never read, as browsers do.
struct PeerCheck {
    std::vector<std::string> fingerprints;
    bool chain = true;  // false: a listed fingerprint is the only way in
    std::string cafile; // the trust anchors, loaded by loadcafile (now, if it was not); empty: the system's
    std::string host;
    bool judge = true;           // false: the certificate is only recorded (verification is off)
    std::string leaf;            // fingerprint of the leaf certificate of the last handshake, whatever the verdict
    std::string seen;            // fingerprint of the leaf certificate of a refused handshake
    long result = 0;             // and why it was refused (an OpenSSL verification result)
    bool commonnameonly = false; // the refused leaf lists no subjectAltName at all
    std::string caproblem;       // why the CA file could not be used
};

// Installs the check on an OpenSSL SSL_CTX (given untyped, as libcurl hands it over), with the CA file's
// certificates as its trust store. `check` must outlive every handshake made with the context.
void installpeercheck(void *sslctx, PeerCheck *check);

// OpenSSL's sentence for a certificate verification result.
std::string verifyresulttext(long result);

} // namespace kelmora
