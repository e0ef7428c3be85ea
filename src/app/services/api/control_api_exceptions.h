#pragma once
// Failures of the Control API. Every one carries a Russian message ready to show as it is;
// the text form is that message alone.
#include <QString>
#include <optional>

#include "support/errors.h"

namespace ovrin {

class ControlApiException : public AppException {
public:
    explicit ControlApiException(QString message, std::optional<int> statusCode = std::nullopt,
                                 std::optional<QString> serverMessage = std::nullopt)
        : AppException(std::move(message)), _statusCode(statusCode), _serverMessage(std::move(serverMessage)) {}

    // The HTTP status of the answer, when there was one.
    std::optional<int> statusCode() const { return _statusCode; }
    // The server's own error text, when one was found in the answer.
    const std::optional<QString>& serverMessage() const { return _serverMessage; }

    QString typeName() const override { return QStringLiteral("ControlApiException"); }
    QString text() const override { return message(); }

private:
    std::optional<int> _statusCode;
    std::optional<QString> _serverMessage;
};

// The activation code was refused.
class ActivationRejectedException : public ControlApiException {
public:
    explicit ActivationRejectedException(QString message) : ControlApiException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("ActivationRejectedException"); }
};

// The device credential is no longer valid (the device was revoked); always status 401.
class SessionInvalidException : public ControlApiException {
public:
    SessionInvalidException()
        : ControlApiException(
              QStringLiteral("Устройство отозвано администратором. Требуется повторная активация."), 401) {}
    QString typeName() const override { return QStringLiteral("SessionInvalidException"); }
};

// No HTTP answer was obtained: transport failure, TLS failure or time-out.
class ApiUnavailableException : public ControlApiException {
public:
    explicit ApiUnavailableException(QString message) : ControlApiException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("ApiUnavailableException"); }
};

}  // namespace ovrin
