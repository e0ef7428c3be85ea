#pragma once
// The Windows data protection calls for the current user, without Qt, so that a small program
// built with a Windows cross compiler can check them on their own.
#include <string>

namespace ovrin::dpapi {

// CryptProtectData, user scope, no prompt. Answers 0 and the protected blob, or the Windows error.
unsigned long protect(const std::string& plain, std::string& blob);
// CryptUnprotectData, no prompt. Answers 0 and the plain bytes, or the Windows error.
unsigned long unprotect(const std::string& blob, std::string& plain);

}  // namespace ovrin::dpapi
