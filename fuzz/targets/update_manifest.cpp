// The update manifest and the manifest address. UpdateManifest::parse on any bytes: a manifest
// whose channel, version and min_version are non-empty trimmed texts and whose build is at least
// 1, or JsonFormatException, never another failure. WindowsUpdateEndpoint::parseConfigured on any
// text: the built-in manifest address (written in any equivalent way) or UpdateEndpointException;
// an accepted address still passes isAllowed after a trip through its text, so what was checked
// is what is fetched.
#include "services/update/update_manifest.h"
#include "fuzz_support.h"
#include "services/update/update_endpoint.h"

using namespace ovrin;

namespace {

bool isTrimmedText(const QString& text) {
    return !text.isEmpty() && text == text.trimmed();
}

void checkManifest(const QByteArray& text) {
    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::parse(text);
    } catch (const JsonFormatException&) {
        return;
    }
    const QString detail = QString::fromUtf8(text.left(300));
    FUZZ_CHECK(isTrimmedText(manifest.channel) && isTrimmedText(manifest.version) &&
                   isTrimmedText(manifest.minVersion),
               detail);
    FUZZ_CHECK(manifest.build >= 1 && manifest.minBuild() >= 0, detail);
    FUZZ_CHECK(manifest.installerUrl == manifest.installerUrl.trimmed() &&
                   manifest.sha256 == manifest.sha256.trimmed(),
               detail);
}

void checkEndpoint(const QString& text) {
    QUrl uri;
    try {
        uri = WindowsUpdateEndpoint::parseConfigured(text);
    } catch (const UpdateEndpointException& e) {
        FUZZ_CHECK(e.message().endsWith(WindowsUpdateEndpoint::manifestUrl()), e.message());
        return;
    }
    const QString detail = fuzz::show(text) + QStringLiteral(" -> ") + uri.toString(QUrl::FullyEncoded);
    FUZZ_CHECK(WindowsUpdateEndpoint::isAllowed(uri), detail);
    const QUrl again(uri.toString(QUrl::FullyEncoded), QUrl::StrictMode);
    FUZZ_CHECK(WindowsUpdateEndpoint::isAllowed(again) && again.host() == uri.host() &&
                   again.path() == uri.path() && again.port() == uri.port(),
               detail);
    const QUrl builtIn(WindowsUpdateEndpoint::manifestUrl());
    FUZZ_CHECK(uri.scheme() == QLatin1String("https") && uri.host() == builtIn.host() &&
                   uri.path(QUrl::FullyEncoded) == builtIn.path(QUrl::FullyEncoded) &&
                   uri.query().isEmpty() && uri.fragment().isEmpty() && uri.userInfo().isEmpty(),
               detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest = fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1)
        checkEndpoint(QString::fromUtf8(rest));
    else
        checkManifest(rest);
    return 0;
}
