/*
 * Streams one HTTP GET into "<target>.part" in fixed blocks, hashing and counting the bytes as it
 * writes them. Once the body is complete and matches any announced length, it renames the part
 * file onto the target. Control passes through three stages: a wait for the response head bounded
 * in total by the head limit, a drain-and-wait loop bounded by the chunk limit for each wait, and
 * a final flush and rename. A failure after the part file is set up removes it and surfaces as
 * UpdateDownloadException. dispose() deletes the network manager, which ends a download under way.
 */
#include "services/update/update_downloader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include "services/update/update_http.h"
#include "support/file_io.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

// Bytes Qt may hold for a reply before it stops reading the socket; keeps memory flat however
// fast the server sends.
constexpr qint64 kReadBufferBytes = 256 * 1024;
// The size of each read from the reply and each write to the part file; one buffer is reused for
// the whole body.
constexpr qint64 kBlockBytes = 64 * 1024;

// Formats a limit such as 30000 ms as "30 s" and 1500 ms as "1.5 s".
QString seconds(std::chrono::milliseconds limit) {
    return QString::number(double(limit.count()) / 1000.0) + QStringLiteral(" s");
}

// The body is longer than the manifest says the installer is.
QString tooLargeMessage(qint64 got, qint64 maxBytes) {
    return QStringLiteral("Installer size mismatch: got ") + QString::number(got) +
           QStringLiteral(", expected ") + QString::number(maxBytes) + QLatin1Char('.');
}

}  // namespace

UpdateDownloader::UpdateDownloader(QList<QSslCertificate> extraCas, std::chrono::milliseconds headTimeout,
                                   std::chrono::milliseconds chunkTimeout, QObject* parent)
    : QObject(parent),
      _extraCas(std::move(extraCas)),
      _headTimeout(headTimeout),
      _chunkTimeout(chunkTimeout),
      _network(new QNetworkAccessManager(this)) {}

UpdateDownloader::~UpdateDownloader() = default;

void UpdateDownloader::dispose() {
    // A second call does nothing. Any later download() throws a transport error.
    if (!_network) return;
    delete _network;  // aborts and releases a download under way
    _network = nullptr;
}

QCoro::Task<FileDigest> UpdateDownloader::download(QUrl uri, QString targetPath, bool allowInsecureHttp,
                                                   Progress progress, qint64 maxBytes) {
    const QString scheme = uri.scheme().toLower();
    if (scheme != QLatin1String("https") && !(allowInsecureHttp && scheme == QLatin1String("http")))
        throw UpdateDownloadException(QStringLiteral("Installer transport is not allowed by update policy."));

    const QString partPath = targetPath + QStringLiteral(".part");
    // A part file left over from an earlier attempt is removed before the request is made.
    removeFileIfExists(partPath);
    if (!_network) throw UpdateTransportException(QStringLiteral("the downloader has been disposed"));

    QNetworkReply* reply = _network->get(updateRequest(uri, _extraCas));
    reply->setReadBufferSize(kReadBufferBytes);
    // The QPointer notices when the reply itself is destroyed, for example with its manager in
    // dispose(); the guard notices when the downloader is destroyed.
    const QPointer<QNetworkReply> live(reply);
    const UpdateReplyHolder holder(reply);
    const LifetimeGuard alive(this);

    // The response head, within the head limit.
    QElapsedTimer headClock;
    headClock.start();
    // The loop ends once a status code is known or the reply finished without one. The remaining
    // time shrinks with each wake-up: after 29 s of a 30 s limit the next wait is 1 s, and at zero
    // no wait happens and the time-out is thrown.
    while (!reply->isFinished() && !httpStatus(reply)) {
        const auto left = _headTimeout - std::chrono::milliseconds(headClock.elapsed());
        const bool active = left.count() > 0 && co_await waitForReplyActivity(reply, left);
        if (!alive || !live) throw UpdateTransportException(QStringLiteral("OperationCanceledError"));
        if (!active)
            throw UpdateTimeoutException(QStringLiteral("the installer server did not answer within ") +
                                         seconds(_headTimeout));
    }
    const std::optional<int> status = httpStatus(reply);
    // A reply that finished without a status got no HTTP answer at all, so the reply's network
    // error is reported.
    if (!status) throw UpdateTransportException(networkErrorText(reply));
    if (*status != 200)
        throw UpdateDownloadException(QStringLiteral("Installer download returned HTTP ") +
                                      QString::number(*status) + QLatin1Char('.'));
    // The announced Content-Length, when present, drives both the early size rejection and the
    // final completeness check.
    std::optional<qint64> announced;
    if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
        announced = length.toLongLong();

    QFile part(partPath);
    // From here on, every exception goes through the catch below, which closes and removes the
    // part file.
    try {
        // For example, a header announcing 200 MB against a manifest size of 150 MB fails before
        // anything is written.
        if (maxBytes > 0 && announced && *announced > maxBytes)
            throw UpdateDownloadException(tooLargeMessage(*announced, maxBytes));
        ensureDirectory(QFileInfo(targetPath).absolutePath());
        if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileSystemException(QStringLiteral("cannot open ") + partPath + QStringLiteral(": ") +
                                      part.errorString());
        Sha256 hash;
        qint64 total = 0;
        QByteArray block(kBlockBytes, Qt::Uninitialized);
        // Writes what has arrived; answers whether anything had.
        const auto drain = [&]() -> bool {
            bool any = false;
            while (reply->bytesAvailable() > 0) {
                const qint64 n = reply->read(block.data(), block.size());
                if (n <= 0) break;
                any = true;
                if (part.write(block.constData(), n) != n)
                    throw FileSystemException(QStringLiteral("cannot write ") + partPath +
                                              QStringLiteral(": ") + part.errorString());
                hash.update(block.constData(), n);
                total += n;
                if (maxBytes > 0 && total > maxBytes)
                    throw UpdateDownloadException(tooLargeMessage(total, maxBytes));
            }
            return any;
        };
        // Each pass writes what has arrived, reports progress only when something did, then waits
        // for more. A silent gap longer than the chunk limit aborts the reply.
        for (;;) {
            if (drain() && progress) progress(total, announced);
            if (reply->isFinished()) break;
            const bool active = co_await waitForReplyActivity(reply, _chunkTimeout);
            if (!alive || !live) throw UpdateTransportException(QStringLiteral("OperationCanceledError"));
            if (!active) {
                reply->abort();
                throw UpdateTimeoutException(QStringLiteral("no installer data within ") +
                                             seconds(_chunkTimeout));
            }
        }
        // Data delivered together with the finished signal is written here.
        if (drain() && progress) progress(total, announced);

        if (!part.flush())
            throw FileSystemException(QStringLiteral("cannot flush ") + partPath + QStringLiteral(": ") +
                                      part.errorString());
        part.close();
        // A 200 answer with no body fails here, as does a body that ends short of its announced
        // length.
        if (total == 0) throw UpdateDownloadException(QStringLiteral("Downloaded installer is empty."));
        // A body cut short shows as a length mismatch (and, for Qt, as a closed connection too).
        if (announced && total != *announced)
            throw UpdateDownloadException(QStringLiteral("Downloaded size mismatch: got ") +
                                          QString::number(total) + QStringLiteral(", expected ") +
                                          QString::number(*announced) + QLatin1Char('.'));
        // This runs after the length test, so a body cut short is reported as a size mismatch, not
        // as a network error.
        if (reply->error() != QNetworkReply::NoError) throw UpdateTransportException(networkErrorText(reply));
        // The target is replaced only now, after every check has passed.
        removeFileIfExists(targetPath);
        replaceFile(partPath, targetPath);
        co_return FileDigest{total, hash.hexDigest()};
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (part.isOpen()) part.close();
        // A cleanup failure is swallowed, so the original error is the one that gets reported.
        try {
            removeFileIfExists(partPath);
        } catch (...) {
        }
        // Download errors pass through with their own text, and time-outs become one fixed
        // message. Everything else, file system and transport errors included, is wrapped with its
        // text.
        try {
            std::rethrow_exception(error);
        } catch (const UpdateDownloadException&) {
            throw;
        } catch (const UpdateTimeoutException&) {
            throw UpdateDownloadException(QStringLiteral("Installer download timed out."));
        } catch (...) {
            throw UpdateDownloadException(QStringLiteral("Installer download failed: ") + errorText(error));
        }
    }
}

}  // namespace ovrin
