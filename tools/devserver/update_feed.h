#pragma once
// The devserver's update server: the manifest at the client's fixed paths
// ("/windows/<channel>/windows.json", "/linux/<channel>/linux.json") and the installer file it
// names, over the same HTTPS listener as the Control API.
//
// The installer is a file on disk (a generated demo payload unless one is given) and is
// streamed from it, so its size costs the server no memory. How the installer is served is
// chosen per request by its query, so a manifest can point at any of them:
//   (none)           with Content-Length
//   ?nolength=1      without a length (the body ends when the connection closes)
//   ?rate=<bytes/s>  throttled
//   ?truncate=1      a length 1024 bytes longer than the body, then the connection closes
#include <QString>
#include <QUrl>
#include <optional>

#include "https_test_server.h"

namespace ovrin::devserver {

struct UpdateFeedOptions {
    QString channel = QStringLiteral("tester");
    QString version = QStringLiteral("0.7.4");
    int build = 59;
    QString minVersion = QStringLiteral("0.7.3");
    // The installer to serve; empty: a demo payload of `demoSize` bytes in the state directory.
    QString installerFile;
    qint64 demoSize = 4 * 1024 * 1024;
    // Query appended to the installer URL in the manifest ("rate=1000000", "nolength=1", ...).
    QString installerQuery;
};

class UpdateFeed {
  public:
    // Throws std::runtime_error when the installer cannot be read or the demo payload written.
    UpdateFeed(UpdateFeedOptions options, const QString& stateDirectory, QUrl baseUrl);

    // An answer for an update path; nothing for any other request.
    std::optional<doubles::TestResponse> handle(const doubles::RecordedRequest& request) const;

    const QString& installerPath() const { return _installerPath; }
    const QString& sha256() const { return _sha256; }
    qint64 size() const { return _size; }
    QByteArray manifestJson() const;

  private:
    UpdateFeedOptions _options;
    QUrl _baseUrl;
    QString _installerPath;
    QString _fileName;
    QString _sha256;
    qint64 _size = 0;
};

}  // namespace ovrin::devserver
