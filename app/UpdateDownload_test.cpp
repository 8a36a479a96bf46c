/*
 * Runs VerifySignature on real files signed with two generated keys. The first table row is the
 * accepted case; each further row changes just one of file, signature or key and names the result
 * expected for it.
 */
#include "app/UpdateDownload.h"

#include "tests/fixtures/update_signing.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(VerifySignature, AcceptsOnlyTheFileTheTrustedKeySigned) {
    fs::path d = fs::path(TRNVL_TEST_BINARY_DIR) / "tmp" / "verify_signature";
    // Leftovers of an earlier run are cleared, so the files called missing really are.
    fs::remove_all(d);
    fs::create_directories(d);
    fixtures::SigningKey maker, other;
    maker.writePublicKey(d / "maker.pem");
    // More than three 64 KiB pieces long, so the check has to read on to the end: "changed" has
    // the same length and differs only in its last three bytes.
    std::ofstream(d / "setup") << std::string(200000, 'x') << "Ende";
    maker.signInto(d / "setup", d / "setup.sig");
    other.signInto(d / "setup", d / "other.sig");
    std::ofstream(d / "changed") << std::string(200000, 'x') << "ENDE";
    std::ofstream(d / "empty.sig");
    std::ofstream(d / "garbage.pem")
        << "-----BEGIN PUBLIC KEY-----\nkein Schlüssel\n-----END PUBLIC KEY-----\n";
    // Above the limit of 16384 bytes for a signature.
    std::ofstream(d / "huge.sig") << std::string(20000, 's');

    struct Case {
        const char* file;
        const char* sig;
        const char* key;
        SignaturCheck result;
    } cases[] = {
        {"setup", "setup.sig", "maker.pem", SignaturCheck::ok},
        {"changed", "setup.sig", "maker.pem", SignaturCheck::ungueltig},
        {"setup", "other.sig", "maker.pem", SignaturCheck::ungueltig},
        {"setup", "huge.sig", "maker.pem", SignaturCheck::ungueltig},
        {"missing", "setup.sig", "maker.pem", SignaturCheck::ungueltig},
        {"setup", "missing.sig", "maker.pem", SignaturCheck::keineSignatur},
        {"setup", "empty.sig", "maker.pem", SignaturCheck::keineSignatur},
        {"setup", "setup.sig", "", SignaturCheck::keinSchluessel},
        {"setup", "setup.sig", "missing.pem", SignaturCheck::keinSchluessel},
        {"setup", "setup.sig", "garbage.pem", SignaturCheck::keinSchluessel},
    };
    for (const auto& c : cases) {
        // An empty name must stay an empty path; joined to d it would name the directory instead.
        fs::path key = *c.key ? d / c.key : fs::path();
        EXPECT_EQ(VerifySignature(d / c.file, d / c.sig, key), c.result)
            << c.file << " " << c.sig << " " << c.key;
    }
}
