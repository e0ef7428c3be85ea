/*
 * Decides whether a manifest URL's transport is acceptable, and gives the update states and phases
 * as text for logs.
 */
#include "services/update/update_config.h"

namespace ovrin {

bool UpdateConfig::allowsTransport() const {
    // The scheme is compared case-insensitively. For example, http with allowInsecureHttp set and
    // channel "Tester" passes, but with channel "stable" it fails. Any scheme other than https or
    // http, including an empty one, is rejected.
    const QString scheme = manifestUri.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme == QLatin1String("http"))
        return allowInsecureHttp && channel.toLower() == QLatin1String("tester");
    return false;
}

QString updateStateName(UpdateState state) {
    // The names match the enumerator spellings, so log lines use the same words as the code.
    switch (state) {
        case UpdateState::idle:
            return QStringLiteral("idle");
        case UpdateState::checking:
            return QStringLiteral("checking");
        case UpdateState::upToDate:
            return QStringLiteral("upToDate");
        case UpdateState::available:
            return QStringLiteral("available");
        case UpdateState::incompatible:
            return QStringLiteral("incompatible");
        case UpdateState::unavailable:
            return QStringLiteral("unavailable");
        case UpdateState::invalidManifest:
            return QStringLiteral("invalidManifest");
        case UpdateState::channelMismatch:
            return QStringLiteral("channelMismatch");
    }
    // An empty name is returned for a value outside the enumerators.
    return {};
}

QString updatePhaseName(UpdatePhase phase) {
    switch (phase) {
        case UpdatePhase::idle:
            return QStringLiteral("idle");
        case UpdatePhase::checking:
            return QStringLiteral("checking");
        case UpdatePhase::available:
            return QStringLiteral("available");
        case UpdatePhase::downloading:
            return QStringLiteral("downloading");
        case UpdatePhase::installReady:
            return QStringLiteral("installReady");
        case UpdatePhase::installing:
            return QStringLiteral("installing");
        case UpdatePhase::failed:
            return QStringLiteral("failed");
    }
    // As with the states, a phase outside the enumerators gives an empty name.
    return {};
}

}  // namespace ovrin
