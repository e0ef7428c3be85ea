#pragma once
// How the client reads the answer to each Control API call once the HTTP exchange is complete:
// the call's special statuses, the generic refusal, then the success body. Pure functions of the
// status and the raw body, so every transport (and the fuzz targets) runs the same rules.
//
// Failures: ControlApiException or one of its kinds; a 2xx body that is not JSON or holds a value
// of the wrong type inside a record throws the reader's own JsonFormatException.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "models/client_access.h"
#include "models/client_finance.h"
#include "models/client_profile.h"
#include "models/hysteria_config.h"
#include "models/vless_config.h"
#include "services/api/activation_result.h"

namespace ovrin {

ActivationResult readActivationReply(int status, const QByteArray& body);
ClientProfile readProfileReply(int status, const QByteArray& body);
QList<ClientAccess> readAccessesReply(int status, const QByteArray& body);
// Nothing when the provider has no finance data (404).
std::optional<ClientFinance> readFinanceReply(int status, const QByteArray& body);
VlessClientConfig readVlessConfigReply(int status, const QByteArray& body);
HysteriaClientConfig readHysteriaConfigReply(int status, const QByteArray& body);

}  // namespace ovrin
