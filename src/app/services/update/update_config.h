#pragma once
// What the update check needs to know about this program, and the states of the update flow.
#include <QString>
#include <QUrl>
#include <chrono>

namespace ovrin {

struct UpdateConfig {
    static constexpr std::chrono::milliseconds kDefaultCheckTimeout{8000};

    QUrl manifestUri;
    int currentBuild = 0;
    QString channel;
    bool isAndroid = false;
    bool allowInsecureHttp = false;
    std::chrono::milliseconds checkTimeout = kDefaultCheckTimeout;

    // https always; http only with allowInsecureHttp on the "tester" channel; nothing else.
    bool allowsTransport() const;
};

// The outcome of the last check.
enum class UpdateState {
    idle,
    checking,
    upToDate,
    available,
    incompatible,
    unavailable,
    invalidManifest,
    channelMismatch
};

// The update flow as the user sees it.
enum class UpdatePhase { idle, checking, available, downloading, installReady, installing, failed };

QString updateStateName(UpdateState state);
QString updatePhaseName(UpdatePhase phase);

}  // namespace ovrin
