#pragma once

// Small OpenSSL helpers of the simulator: a self-signed certificate, MACs and text codings.

#include <string>

namespace pvesim::crypto {

struct Identity {
    std::string certpem;
    std::string keypem;
};

// A fresh EC P-256 key and a self-signed certificate for CN localhost with DNS:localhost and IP:127.0.0.1.
// Empty certpem on failure.
Identity makeidentity();

// The same with other names and dates, optionally signed by `issuer` (a CA made here): a cluster's own CA and
// the node certificates it signs, an expired one, one for another name.
struct CertOptions {
    std::string cn = "localhost";
    std::string altnames = "DNS:localhost,IP:127.0.0.1"; // subjectAltName; empty: none
    bool ca = true;
    long notbeforedays = -1, notafterdays = 365; // relative to now
};
Identity makeidentity(const CertOptions &options, const Identity *issuer = nullptr);

std::string randombytes(std::size_t count);
std::string hmacsha1(const std::string &key, const std::string &data);   // raw bytes
std::string hmacsha256(const std::string &key, const std::string &data); // raw bytes
std::string hex(const std::string &bytes, bool upper = false);
std::string base64(const std::string &bytes, bool pad = true);
// Base32 (RFC 4648, case and padding tolerant, spaces ignored); false when the text is not base32.
bool base32decode(const std::string &text, std::string &out);
// Constant-time comparison of two texts.
bool same(const std::string &a, const std::string &b);

} // namespace pvesim::crypto
