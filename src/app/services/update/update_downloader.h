#pragma once
// Streams an installer to disk through "<target>.part", digesting it on the way, and renames it
// onto the target only when it is complete. A failed download leaves no partial file behind.
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "support/errors.h"
#include "support/sha256.h"

class QNetworkAccessManager;

namespace ovrin {

OVRIN_EXCEPTION(UpdateDownloadException, AppException)

class UpdateDownloader : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kDefaultHeadTimeout{30000};
    static constexpr std::chrono::milliseconds kDefaultChunkTimeout{30000};

    // (bytes received so far, length the server announced or nothing)
    using Progress = std::function<void(qint64 received, std::optional<qint64> total)>;

    // `extraCas`: trusted for loopback hosts only (tlsConfigurationFor).
    // `headTimeout`: limit for the response head; `chunkTimeout`: for each wait on the body.
    explicit UpdateDownloader(QList<QSslCertificate> extraCas = {},
                              std::chrono::milliseconds headTimeout = kDefaultHeadTimeout,
                              std::chrono::milliseconds chunkTimeout = kDefaultChunkTimeout,
                              QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // Downloads `uri` to `targetPath` and answers its size and SHA-256 as received.
    // `maxBytes` (when > 0) bounds the body: a longer announced length or body fails at once,
    // so an endless body cannot fill the disk.
    QCoro::Task<FileDigest> download(QUrl uri, QString targetPath, bool allowInsecureHttp, Progress progress,
                                     qint64 maxBytes = 0);

    // Closes the HTTP client; a download under way fails.
    void dispose();

  private:
    QList<QSslCertificate> _extraCas;
    std::chrono::milliseconds _headTimeout;
    std::chrono::milliseconds _chunkTimeout;
    QNetworkAccessManager* _network;
};

}  // namespace ovrin
