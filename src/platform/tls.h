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

// Why a CA file cannot serve as the trust anchors of a group: unreadable or without any PEM certificate.
// None when it holds at least one certificate.
std::optional<std::string> cafileproblem(const std::string &path);

// A CA file larger than this is refused: no bundle comes near it.
inline constexpr std::size_t maxcafilebytes = 4u << 20;

// What the handshake of one connection is to accept when fingerprints are given: a certificate whose fingerprint
// is listed; otherwise, with a CA file, one that chains to it and is issued for `host`.
struct PeerCheck {
    std::vector<std::string> fingerprints;
    std::string cafile; // empty: a listed fingerprint is the only way in
    std::string host;
    std::string seen; // fingerprint of the leaf certificate of a refused handshake
    long result = 0;  // and why it was refused (an OpenSSL verification result)
};

// Installs the check on an OpenSSL SSL_CTX (given untyped, as libcurl hands it over). `check` must outlive every
// handshake made with the context.
void installpeercheck(void *sslctx, PeerCheck *check);

// OpenSSL's sentence for a certificate verification result.
std::string verifyresulttext(long result);

} // namespace kelmora
