#pragma once
// The client side of the provider's Control API (JSON over HTTPS).
//
// Every call sends one request and turns the outcome into a record or a ControlApiException
// kind (control_api_exceptions.h). Transport failures, TLS failures and time-outs always end
// as ApiUnavailableException. A 2xx body that is not JSON or holds a value of the wrong type
// inside a record is passed on as the reader's own failure (JsonFormatException), not as a
// ControlApiException.
//
// TLS: the platform's standard certificate validation, always. Extra CA certificates given to
// the constructor are trusted in addition to the system's (tests, development builds).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/device_credential.h"
#include "models/device_identity.h"
#include "models/hysteria_config.h"
#include "models/vless_config.h"
#include "services/api/activation_result.h"
#include "services/api/control_api_exceptions.h"

class QNetworkAccessManager;

namespace ovrin {

class ControlApiClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultTimeout{15000};
    // Upper bound of a response body; a longer answer is a transport failure.
    static constexpr qint64 maxResponseBytes = 4 * 1024 * 1024;

    // `baseUri`: the Control API's base address; only its scheme, host and port are used.
    // `extraCaCertificates`: trusted when the base address is a loopback host (tlsConfigurationFor).
    // `timeout`: one limit for the request and the whole body.
    explicit ControlApiClient(QUrl baseUri, QList<QSslCertificate> extraCaCertificates = {},
                              std::chrono::milliseconds timeout = defaultTimeout,
                              QObject* parent = nullptr);
    ~ControlApiClient() override;

    const QUrl& baseUri() const { return _baseUri; }
    std::chrono::milliseconds timeout() const { return _timeout; }
    // The absolute URL of an endpoint path ("/api/..."), resolved against the base address.
    QUrl endpointUrl(const QString& path) const;

    // The six calls. Virtual so that callers' tests can substitute answers.
    virtual QCoro::Task<ActivationResult> activate(QString code, DeviceIdentity device);
    virtual QCoro::Task<ClientProfile> me(DeviceCredential credential);
    virtual QCoro::Task<QList<ClientAccess>> accesses(DeviceCredential credential);
    // Nothing when the provider has no finance data (404).
    virtual QCoro::Task<std::optional<ClientFinance>> finance(DeviceCredential credential);
    virtual QCoro::Task<VlessClientConfig> vlessConfig(DeviceCredential credential, QString accessId);
    virtual QCoro::Task<HysteriaClientConfig> hysteriaConfig(DeviceCredential credential, QString accessId);

private:
    struct Response {
        int status = 0;
        QByteArray body;
    };
    QCoro::Task<Response> _send(QByteArray method, QString path, QList<std::pair<QByteArray, QByteArray>> headers,
                                std::optional<QByteArray> body);
    // Bookkeeping when a request ends; `connectionClosed`: its connection ended with it.
    void _finishRequest(bool connectionClosed);

    QUrl _baseUri;
    std::chrono::milliseconds _timeout;
    QSslConfiguration _sslConfiguration;
    QNetworkAccessManager* _network;
    int _requestsInFlight = 0;
    bool _connectionsClosed = false;
};

// CA certificates a client trusts for loopback hosts (see tlsConfigurationFor): the local
// devserver's CA in development builds (OVRIN_DEVELOPMENT), nothing in release builds.
QList<QSslCertificate> developmentCaCertificates();

// The client the program uses: standard validation, and developmentCaCertificates() for loopback.
std::unique_ptr<ControlApiClient> createControlApiClient(const QUrl& baseUri, QObject* parent = nullptr);

}  // namespace ovrin
