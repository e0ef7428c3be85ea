#pragma once
// The running program's identity, fixed when it is built (CMake: PROJECT_VERSION,
// OVRIN_BUILD_NUMBER, OVRIN_RELEASE_CHANNEL). Everything that shows or compares the version,
// the build number or the release channel reads it from here.
#include <QString>

namespace ovrin::app_identity {

inline constexpr const char* kVersion = OVRIN_APP_VERSION;
inline constexpr int kBuildNumber = OVRIN_BUILD_NUMBER;
inline constexpr const char* kReleaseChannel = OVRIN_RELEASE_CHANNEL;

inline QString version() {
    return QString::fromLatin1(kVersion);
}
inline QString releaseChannel() {
    return QString::fromLatin1(kReleaseChannel);
}
// "OvrinVPN 0.7.3 · build 58", the home screen's footer.
inline QString versionLine() {
    return QStringLiteral("OvrinVPN ") + version() + QStringLiteral(" · build ") +
           QString::number(kBuildNumber);
}

}  // namespace ovrin::app_identity
