#pragma once
// The device secret at rest. On Windows it is protected with DPAPI for the current user; elsewhere
// it is sealed with AES-256-GCM under a random per-user key kept outside the configuration
// directory and readable by the user alone. The stored form is standard Base64 with padding.
//
// No function here puts the secret, or any part of it, into a message or a log line.
#include <QByteArray>
#include <QString>
#include <optional>

#include "support/errors.h"

namespace ovrin {

// Protecting failed (no key could be made or read, the system refused). Never carries the secret.
OVRIN_EXCEPTION(SecretProtectionException, AppException)

// Answers the stored form of `secret`; SecretProtectionException when it cannot be protected.
QString protectSecret(const QString& secret);

// Answers the secret from its stored form; nothing on any failure (bad Base64, another user's or
// machine's data, a different key, tampered data).
std::optional<QString> unprotectSecret(const QString& stored);

// Proves that protecting works here and now: protects a random probe value with the real key (or
// DPAPI) and reads it back. SecretProtectionException when either step fails (a key file with a
// wrong mode or owner, no home folder, ...). Run before anything that cannot be undone, such as
// spending a one-time activation code.
void verifySecretProtection();

// The stored text of protected bytes: standard Base64 with padding. Decoding accepts exactly
// that form (no other characters, no missing padding) and no empty data.
QString encodeProtectedForm(const QByteArray& blob);
std::optional<QByteArray> decodeProtectedForm(const QString& stored);

// POSIX only: where the per-user key lives. An empty path restores the default
// ($XDG_DATA_HOME, else ~/.local/share, + "/OvrinVPN/device-key"). Tests point it elsewhere.
void setDeviceKeyPath(const QString& path);
QString deviceKeyPath();

}  // namespace ovrin
