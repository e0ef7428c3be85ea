/*
 * Runs one manifest check and publishes each result through _set, which replaces the state,
 * manifest and message together and emits changed. check() refuses to overlap and turns every
 * exception into unavailable. _checkOnce() fetches and parses the manifest, then judges it against
 * the configured channel and build. _fetchManifest() performs the capped, timed GET and turns each
 * reply failure into an exception. dispose() deletes the network manager, after which any fetch
 * throws and the check ends unavailable.
 */
#include "services/update/update_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>

#include "services/api/http_reply_reader.h"
#include "services/update/update_http.h"
#include "support/lifetime.h"
#include "support/signal_wait.h"

namespace ovrin {

UpdateService::UpdateService(UpdateConfig config, QList<QSslCertificate> extraCas, QObject* parent)
    : QObject(parent),
      _config(std::move(config)),
      _extraCas(std::move(extraCas)),
      _network(new QNetworkAccessManager(this)) {}

UpdateService::~UpdateService() = default;

// With _network null, a second dispose returns here and _fetchManifest throws before building a
// request.
void UpdateService::dispose() {
    if (!_network) return;
    delete _network;  // aborts and releases a request under way
    _network = nullptr;
}

// Replacing all three fields together keeps a new state from carrying an earlier manifest or
// message; each transition emits one changed.
void UpdateService::_set(UpdateState state, std::optional<UpdateManifest> manifest,
                         std::optional<QString> message) {
    _state = state;
    _manifest = std::move(manifest);
    _errorMessage = std::move(message);
    Q_EMIT changed();
}

QCoro::Task<> UpdateService::check() {
    // A call made while a check is running returns at once without waiting for that check's
    // result.
    if (_state == UpdateState::checking) co_return;
    if (!_config.allowsTransport()) {
        _set(UpdateState::unavailable, std::nullopt,
             QStringLiteral("Update manifest transport is not allowed for channel ") + _config.channel +
                 QLatin1Char('.'));
        co_return;
    }
    _set(UpdateState::checking, std::nullopt, std::nullopt);
    // The service may be destroyed while the request is pending; the guard then keeps the catch
    // blocks from writing state.
    const LifetimeGuard alive(this);
    try {
        co_await _checkOnce();
    } catch (const UpdateTimeoutException&) {
        // Timeouts get their own message; transport failures, oversized bodies and disposal land
        // in the general branch.
        if (alive) _set(UpdateState::unavailable, std::nullopt, QStringLiteral("Update check timed out."));
    } catch (...) {
        if (alive)
            _set(UpdateState::unavailable, std::nullopt,
                 QStringLiteral("Update check failed: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> UpdateService::_checkOnce() {
    int status = 0;
    const QByteArray body = co_await _fetchManifest(status);
    // Any status other than 200 ends the check, for example "Update server returned HTTP 404.".
    if (status != 200) {
        _set(UpdateState::unavailable, std::nullopt,
             QStringLiteral("Update server returned HTTP ") + QString::number(status) + QLatin1Char('.'));
        co_return;
    }
    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::parse(body);
    } catch (...) {
        _set(UpdateState::invalidManifest, std::nullopt,
             QStringLiteral("Update manifest is invalid: ") + errorText(std::current_exception()));
        co_return;
    }
    // Channels are compared case-insensitively, so "Stable" matches "stable"; a mismatch keeps the
    // manifest for the caller to inspect.
    if (manifest.channel.toLower() != _config.channel.toLower()) {
        _set(UpdateState::channelMismatch, std::move(manifest), std::nullopt);
        co_return;
    }
    // A target below 1 covers a missing field, which leaves the default 0.
    const int target = _config.isAndroid ? manifest.versionCode : manifest.build;
    if (target < 1) {
        _set(UpdateState::invalidManifest, std::nullopt,
             QStringLiteral("Update manifest has no usable Android versionCode."));
        co_return;
    }
    // An equal build counts as up to date, so only a strictly newer target is offered.
    if (_config.currentBuild >= target) {
        _set(UpdateState::upToDate, std::move(manifest), std::nullopt);
        co_return;
    }
    if (_config.currentBuild < manifest.minBuild()) {
        const QString message = QStringLiteral("Installed build ") + QString::number(_config.currentBuild) +
                                QStringLiteral(" is below manifest minimum ") + manifest.minVersion +
                                QLatin1Char('.');
        _set(UpdateState::incompatible, std::move(manifest), message);
        co_return;
    }
    _set(UpdateState::available, std::move(manifest), std::nullopt);
}

QCoro::Task<QByteArray> UpdateService::_fetchManifest(int& status) {
    if (!_network) throw UpdateTransportException(QStringLiteral("the update service has been disposed"));
    QNetworkRequest request = updateRequest(_config.manifestUri, _extraCas);
    request.setRawHeader("Accept", "application/json");
    // The reader stops at kMaxManifestBytes, which surfaces below as the tooLarge failure.
    HttpReplyReader reader(_network->get(request), kMaxManifestBytes);
    const LifetimeGuard alive(this);
    HttpReplyOutcome outcome = co_await reader.readToEnd(_config.checkTimeout);
    // If the service was destroyed during the wait, its members must not be touched, so the
    // exception unwinds straight out.
    if (!alive) throw UpdateTransportException(QStringLiteral("OperationCanceledError"));
    switch (outcome.failure) {
        case HttpReplyOutcome::Failure::none:
            break;
        case HttpReplyOutcome::Failure::timedOut:
            throw UpdateTimeoutException(QStringLiteral("the manifest request took too long"));
        case HttpReplyOutcome::Failure::tooLarge:
            throw UpdateTransportException(QStringLiteral("the manifest is larger than ") +
                                           QString::number(kMaxManifestBytes) + QStringLiteral(" bytes"));
        case HttpReplyOutcome::Failure::transport:
            throw UpdateTransportException(
                networkErrorName(outcome.error) +
                (outcome.errorText.isEmpty() ? QString() : QStringLiteral(": ") + outcome.errorText));
    }
    // The status is written only after a reply without failure; on any throw the caller's status
    // stays 0.
    status = outcome.status;
    co_return std::move(outcome.body);
}

}  // namespace ovrin
