/*
 * Windows form of the folder restriction. A fixed SDDL descriptor is parsed into an owner and a
 * DACL. SetNamedSecurityInfoW then writes both to the folder, and the protected-DACL flag stops
 * entries from being inherited from the parent folders.
 */
#include "platform/admin_directory.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>
#include <QDir>

#include "platform/elevation.h"
#include "support/file_io.h"

namespace ovrin {

void restrictToAdministrators(const QString& directory) {
    // Without administrator rights the folder is left unchanged.
    if (!processRunsElevated()) return;
    // Owner Administrators (so the user's own SID holds no implicit right to change the list);
    // SYSTEM and Administrators with full control, inherited by files and folders inside.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A parse failure is reported with GetLastError, before anything has been changed on the
    // folder.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        throw FileSystemException(
            QStringLiteral("cannot protect the folder %1: error %2").arg(directory).arg(GetLastError()));
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL daclDefaulted = FALSE;
    // The owner and DACL pointers point inside `descriptor`, so it must stay allocated until
    // SetNamedSecurityInfoW has returned.
    GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted);
    // The std::wstring supplies the writable buffer that SetNamedSecurityInfoW's non-const path
    // parameter takes.
    std::wstring path = QDir::toNativeSeparators(directory).toStdWString();
    const DWORD result = SetNamedSecurityInfoW(
        path.data(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
        nullptr, dacl, nullptr);
    // The descriptor is freed before the result is checked, so both the success and the failure
    // path release it.
    LocalFree(descriptor);
    if (result != ERROR_SUCCESS)
        throw FileSystemException(
            QStringLiteral("cannot protect the folder %1: error %2").arg(directory).arg(result));
}

}  // namespace ovrin
