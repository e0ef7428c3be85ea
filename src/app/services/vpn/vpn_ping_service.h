#pragma once
// The two network probes of the home screen: latency through the tunnel and the public address.
//
// Both go through the system's normal network stack, so while the tunnel is up they travel
// through it. Neither throws: every network or format problem ends in an absent result, and a
// failure writes one diagnostic console line.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ovrin {

// The lookup host this build was configured with (for example "api.ipify.org").
QString defaultIpLookupHost();
// The latency probe's URL: "http://1.1.1.1/" unless the build sets OVRIN_LATENCY_TARGET.
QUrl defaultLatencyTarget();

// Whether a trimmed lookup answer is a usable address: 1 to 45 characters, and hexadecimal
// digits and colons when it holds a colon, else a dotted quad of 1-3 digit groups. Form only,
// no range checks.
bool isAcceptableExternalIp(const QString& text);

class VpnPingService {
public:
    struct Options {
        QUrl latencyTarget = defaultLatencyTarget();
        // Limit from the start of the probe until the response head.
        std::chrono::milliseconds latencyLimit{2500};
        // Host (optionally host:port) of the lookup service; "https://" then "http://" is tried.
        QString ipLookupHost = defaultIpLookupHost();
        // Limit for the response head and, separately, for the body of each lookup.
        std::chrono::milliseconds lookupLimit{6000};
        // CAs trusted for HTTPS to loopback hosts (a test or development CA; see tlsConfigurationFor).
        QList<QSslCertificate> extraCaCertificates;
    };

    VpnPingService() = default;
    explicit VpnPingService(Options options) : _options(std::move(options)) {}

    const Options& options() const { return _options; }

    // Time from the start of an HTTP GET to its response head, as "<n> ms"; absent on failure
    // or below 1 ms.
    QCoro::Task<std::optional<QString>> measure() const;

    // The machine's public address as the lookup service sees it; absent when both URLs fail.
    QCoro::Task<std::optional<QString>> externalIp() const;

private:
    Options _options;
};

}  // namespace ovrin
