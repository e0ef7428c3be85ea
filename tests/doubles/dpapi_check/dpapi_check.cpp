// Checks the Windows data-protection wrapper for real: protect/unprotect round trip and the
// refusal of damaged blobs. Built with a Windows cross compiler and run under wine by ctest.
// Prints "DPAPI-CHECK START" first, so the runner can tell "wine could not start" from a failure.
#include <cstdio>
#include <string>

#include "platform/dpapi_core.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok) ++failures;
}

}  // namespace

int main() {
    std::puts("DPAPI-CHECK START");
    std::fflush(stdout);
    using ovrin::dpapi::protect;
    using ovrin::dpapi::unprotect;

    const std::string secret = "dpapi-check-\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C-\xF0\x9F\x94\x91";
    std::string blob;
    check(protect(secret, blob) == 0, "CryptProtectData succeeds");
    check(!blob.empty() && blob.find(secret) == std::string::npos, "the blob does not hold the secret in the clear");

    std::string plain;
    check(unprotect(blob, plain) == 0 && plain == secret, "CryptUnprotectData gives the secret back");

    std::string second;
    check(protect(secret, second) == 0, "a second protection succeeds");
    plain.clear();
    check(unprotect(second, plain) == 0 && plain == secret, "the second blob opens too");

    // The encrypted data and the signature sit at the end of the blob. (Wine does not check the
    // header's key identifiers, which real Windows needs to find the master key.)
    bool allRefused = blob.size() > 40;
    for (size_t at = blob.size() - 40; allRefused && at < blob.size(); ++at) {
        std::string tampered = blob;
        tampered[at] = char(tampered[at] ^ 0x5a);
        std::string out;
        allRefused = unprotect(tampered, out) != 0 && out.empty();
    }
    check(allRefused, "a change to any byte of the encrypted data or signature is refused");
    std::string out;
    check(unprotect(blob.substr(0, blob.size() - 8), out) != 0 && out.empty(), "a truncated blob is refused");
    check(unprotect(std::string("not a dpapi blob"), out) != 0 && out.empty(), "foreign bytes are refused");

    std::string empty;
    check(protect(std::string(), empty) == 0 && unprotect(empty, out) == 0 && out.empty(), "an empty secret round-trips");

    std::puts(failures == 0 ? "DPAPI-CHECK OK" : "DPAPI-CHECK FAILED");
    return failures == 0 ? 0 : 1;
}
