/*
 * Keeps the home view's external address, finance figures and profile name in step with the
 * session and the engine state. Address lookups all go through one ExternalIpRefresh, owned as a
 * Qt child. Each request takes a new generation number, and only the request still holding the
 * newest number may write its answer, so a later request or an engine transition drops older
 * results. Each coroutine holds a LifetimeGuard across its await and rechecks it and the disposed
 * flag before touching the view, because the object may be gone or disposed when the await
 * resumes.
 */
#include "home/status_loaders.h"

#include "home/home_view_model.h"
#include "services/api/control_api_client.h"
#include "services/session/session_controller.h"
#include "support/console.h"
#include "support/lifetime.h"

namespace ovrin {
namespace {

using State = ProtocolServiceState;

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

StatusLoaders::StatusLoaders(SessionController* session, HomeViewModel* view, VpnPingService::Options probe,
                             ExternalIpRefresh::Delays retryDelays, QObject* parent)
    : QObject(parent), _session(session), _view(view) {
    // Each lookup works on its own copy of the probe settings.
    ExternalIpRefresh::Lookup lookup = [service = VpnPingService(std::move(probe))] {
        return service.externalIp();
    };
    _externalIpRefresh = new ExternalIpRefresh(std::move(lookup), retryDelays, this);
}

StatusLoaders::~StatusLoaders() {
    dispose();
}

void StatusLoaders::dispose() {
    if (_disposed) return;
    _disposed = true;
    _externalIpRefresh->dispose();
}

void StatusLoaders::followEngineState(State state) {
    if (_disposed) return;
    // Bumping the generation makes any lookup still in flight drop its answer, and the address
    // stays blank until the next settled state starts a new refresh.
    if (state == State::connecting || state == State::stopping) {
        ++_externalIpGeneration;
        _externalIpRefresh->cancel();
        _view->setExternalIp(std::nullopt);
        return;
    }
    // Every other state counts as settled. Connected gets three attempts and the rest get two, and
    // the old address is cleared first.
    startDetached(refreshExternalIp(state == State::connected ? 3 : 2, true),
                  QStringLiteral("external ip refresh"), QStringLiteral("[HOME]"));
}

QCoro::Task<> StatusLoaders::refreshExternalIp(int attempts, bool clear) {
    // The generation is taken before the await, so a call or transition in between makes this
    // result stale. For example, generation 5 resumes after a later call has set 6 and returns
    // without writing.
    const quint64 generation = ++_externalIpGeneration;
    if (clear && !_disposed) _view->setExternalIp(std::nullopt);
    const LifetimeGuard alive(this);
    const std::optional<QString> result = co_await _externalIpRefresh->resolve(attempts);
    if (!alive || _disposed || generation != _externalIpGeneration) co_return;
    _view->setExternalIp(result);
    consoleLine(QStringLiteral("[IP] external ip=") + result.value_or(QStringLiteral("null")) +
                QStringLiteral(" connected=") + yesNo(_view->state() == State::connected));
}

QCoro::Task<> StatusLoaders::loadFinance() {
    const auto& session = _session->session();
    if (!session) {
        if (!_disposed) _view->setFinance(std::nullopt, true);
        co_return;
    }
    // Copied out before the await, because the session may change or be cleared while the request
    // runs.
    const DeviceCredential credential = session->credential;
    const LifetimeGuard alive(this);
    std::optional<ClientFinance> figures;
    bool failed = false;
    try {
        figures = co_await _session->client().finance(credential);
    } catch (...) {
        failed = true;  // shown like a missing answer; the next session change loads again
    }
    if (!alive || _disposed) co_return;
    // A request that fails and an answer without figures both reach the view as an empty value
    // with unavailable set.
    if (failed) figures.reset();
    const bool unavailable = !figures;
    _view->setFinance(std::move(figures), unavailable);
}

void StatusLoaders::loadProfile() {
    const auto& session = _session->session();
    if (!session || _disposed) return;
    const ClientProfile& profile = session->profile;
    // An empty display name falls back to the nickname.
    const QString displayName = profile.displayName.isEmpty() ? profile.nickname : profile.displayName;
    _view->setProfileDisplayName(displayName);
    consoleLine(QStringLiteral("[PROFILES] loaded profile=") + displayName);
}

}  // namespace ovrin
