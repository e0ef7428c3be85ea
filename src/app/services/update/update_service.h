#pragma once
// The update check: fetches the manifest and judges it against the running build.
// Every failure becomes a state with an English message; check() never fails.
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <optional>

#include "services/update/update_config.h"
#include "services/update/update_manifest.h"

class QNetworkAccessManager;

namespace ovrin {

class UpdateService : public QObject {
    Q_OBJECT
  public:
    // Largest manifest accepted; a longer body fails the check.
    static constexpr qint64 kMaxManifestBytes = 1024 * 1024;

    // `extraCas`: trusted for a loopback manifest host only (tlsConfigurationFor).
    explicit UpdateService(UpdateConfig config, QList<QSslCertificate> extraCas = {},
                           QObject* parent = nullptr);
    ~UpdateService() override;

    const UpdateConfig& config() const { return _config; }
    UpdateState state() const { return _state; }
    const std::optional<UpdateManifest>& manifest() const { return _manifest; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }

    QCoro::Task<> check();
    // Closes the HTTP client: a check under way ends as unavailable, later checks too.
    void dispose();

  Q_SIGNALS:
    void changed();

  private:
    void _set(UpdateState state, std::optional<UpdateManifest> manifest, std::optional<QString> message);
    QCoro::Task<> _checkOnce();
    QCoro::Task<QByteArray> _fetchManifest(int& status);

    UpdateConfig _config;
    QList<QSslCertificate> _extraCas;
    QNetworkAccessManager* _network;
    UpdateState _state = UpdateState::idle;
    std::optional<UpdateManifest> _manifest;
    std::optional<QString> _errorMessage;
};

}  // namespace ovrin
