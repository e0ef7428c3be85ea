/*
 * Wraps CryptProtectData and CryptUnprotectData around std::string buffers. inputBlob lends the
 * input string's bytes to the call without copying them. takeBlob copies the system-allocated
 * output into a std::string, then wipes and frees the system's buffer.
 */
#include "platform/dpapi_core.h"

#include <windows.h>
#include <wincrypt.h>

namespace ovrin::dpapi {
namespace {

// Copies the output blob and wipes and frees the system's copy.
std::string takeBlob(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

DATA_BLOB inputBlob(const std::string& bytes) {
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(bytes.size());
    // DATA_BLOB has only a non-const pointer, so the string's buffer is lent through a const_cast.
    // The string must outlive the call.
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return in;
}

}  // namespace

unsigned long protect(const std::string& plain, std::string& blob) {
    DATA_BLOB in = inputBlob(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const DWORD error = GetLastError();
        // A failure that leaves the last error at 0 still returns a non-zero code, so callers can
        // test the result against 0.
        return error ? error : ERROR_GEN_FAILURE;
    }
    // The output argument is written only on success; on failure it keeps whatever it held before.
    blob = takeBlob(out);
    return 0;
}

unsigned long unprotect(const std::string& blob, std::string& plain) {
    DATA_BLOB in = inputBlob(blob);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const DWORD error = GetLastError();
        return error ? error : ERROR_GEN_FAILURE;
    }
    plain = takeBlob(out);
    return 0;
}

}  // namespace ovrin::dpapi
