#pragma once

// Certificates for the trust tests: a cluster CA with node certificates it signed (good, expired, for another
// name), an unrelated CA, and files holding them.

#include <fstream>
#include <memory>
#include <string>

#include <QTemporaryDir>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/tls.h"
#include "pvesim/crypto.h"

namespace kelmora::test {

// The SHA-256 fingerprint of a PEM certificate, as the cluster's web interface shows it.
inline std::string pemfingerprint(const std::string &pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    unsigned char *der = nullptr;
    const int length = cert ? i2d_X509(cert.get(), &der) : 0;
    std::string out = length > 0 ? fingerprintofder(std::string(reinterpret_cast<char *>(der), length)) : "";
    OPENSSL_free(der);
    return out;
}

struct Pki {
    pvesim::crypto::Identity ca, otherca, node, expired, othername, cnonly;
    QTemporaryDir dir;
    std::string cafile, othercafile;

    Pki() {
        using pvesim::crypto::CertOptions;
        using pvesim::crypto::makeidentity;
        CertOptions root;
        root.cn = "Proxmox Virtual Environment";
        root.altnames.clear();
        ca = makeidentity(root);
        otherca = makeidentity(root);
        CertOptions leaf;
        leaf.cn = "pve1.example.com";
        leaf.ca = false;
        node = makeidentity(leaf, &ca);
        CertOptions old = leaf;
        old.notbeforedays = -30, old.notafterdays = -1;
        expired = makeidentity(old, &ca);
        CertOptions elsewhere = leaf;
        elsewhere.altnames = "DNS:pve9.example.com,IP:192.0.2.9";
        othername = makeidentity(elsewhere, &ca);
        // The host's address as the common name, and no subjectAltName at all.
        CertOptions bare = leaf;
        bare.cn = "127.0.0.1";
        bare.altnames.clear();
        cnonly = makeidentity(bare, &ca);
        cafile = write("pve-root-ca.pem", ca.certpem);
        othercafile = write("other-ca.pem", otherca.certpem);
    }

    std::string write(const std::string &name, const std::string &content) const {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

// One set for a whole test program: making keys is the slow part.
inline const Pki &pki() {
    static const Pki p;
    return p;
}

} // namespace kelmora::test
