/*
 * Checks how TLS trust settings are read: parsefingerprints turns a setting's text into a list of
 * fingerprints, and loadcafile names what is wrong with a CA file or returns nothing when it is
 * usable. Both tests walk a table of inputs and compare the whole result, so the exact list and
 * the exact wording of each problem are part of what is checked. The CA files are built from the
 * certificates of the shared test fixture.
 */
#include "platform/tls.h"

#include <gtest/gtest.h>

#include "tlsfixture.h"

namespace kelmora {
namespace {

// 32 colon-separated pairs in upper case, which is also the form the parser has to return.
const std::string fpa =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
const std::string fpb =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

// The cast to unsigned char matters because std::tolower is undefined for negative char values.
// Digits and colons pass through unchanged.
std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Fingerprints, ParseTheWebInterfaceForm) {
    struct Case {
        std::string text;
        // One bad entry refuses the whole text: a good fingerprint followed by a bare comma gives
        // nullopt, not a list of one.
        std::optional<std::vector<std::string>> parsed;
    } cases[] = {
        {fpa, std::vector<std::string>{fpa}},
        {lower(fpa), std::vector<std::string>{fpa}},
        {"  " + fpa + " ,\t" + lower(fpb) + " ", std::vector<std::string>{fpa, fpb}},
        {fpa + "," + fpb, std::vector<std::string>{fpa, fpb}},
        {"", std::nullopt},
        {fpa + ",", std::nullopt},
        {fpa.substr(3), std::nullopt}, // 31 pairs: a SHA-1 length would be refused likewise
        {fpa + ":00", std::nullopt},   // 33 pairs
        {"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", std::nullopt}, // no colons
        {"XY" + fpa.substr(2), std::nullopt},
        {fpa + " " + fpb, std::nullopt}, // a space is no separator
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Lower-case input must come back in upper case, and several fingerprints in the order
        // they were written.
        EXPECT_EQ(parsefingerprints(c.text), c.parsed);
    }
}

TEST(Fingerprints, CaFileMustHoldReadableCertificatesOnly) {
    const auto &p = test::pki();
    struct Case {
        const char *name;
        std::string path;
        // nullopt means the file is accepted. The size limit is inclusive: a certificate padded to
        // 4 << 20 = 4194304 bytes passes, and one more newline is refused.
        std::optional<std::string> problem;
    } cases[] = {
        {"one CA", p.cafile, std::nullopt},
        {"a bundle of two", p.write("bundle.pem", p.otherca.certpem + p.ca.certpem), std::nullopt},
        {"missing", p.write("x", "") + ".missing", "cannot read the file: No such file or directory"},
        {"a directory", p.dir.path().toStdString(), "cannot read the file: it is not a regular file"},
        {"empty", p.write("empty.pem", ""), "the file holds no PEM certificate"},
        {"only a key", p.write("key.pem", p.ca.keypem), "the file holds no PEM certificate"},
        {"a key beside a CA", p.write("keyandca.pem", p.ca.keypem + p.ca.certpem), std::nullopt},
        {"a broken block between two good ones",
         p.write("broken.pem", p.otherca.certpem + "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n"
                                                   "-----END CERTIFICATE-----\n" + p.ca.certpem),
         "certificate 2 of the 3 in the file cannot be read"},
        {"just over 4 MiB", p.write("big.pem", p.ca.certpem + std::string((4u << 20) - p.ca.certpem.size() + 1, '\n')),
         "the file is larger than 4194304 bytes (4 MiB), which no CA bundle is"},
        {"a CA after 16 MiB", p.write("huge.pem", std::string(17u << 20, '\n') + p.ca.certpem),
         "the file is larger than 4194304 bytes (4 MiB), which no CA bundle is"},
        {"exactly 4 MiB", p.write("edge.pem", p.ca.certpem + std::string((4u << 20) - p.ca.certpem.size(), '\n')),
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadcafile(c.path), c.problem);
    }
}

} // namespace
} // namespace kelmora
