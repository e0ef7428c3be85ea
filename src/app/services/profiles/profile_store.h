#pragma once
// "profiles.json" in the configuration directory: the local display profile as the user last
// saved it, {"profile": {...}} in compact UTF-8 JSON. Written through writeOwnerOnlyFile (a
// unique sibling temporary and an atomic rename), so a reader never sees half a file.
#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "models/vpn_profile.h"

namespace ovrin {

class ProfileStore {
  public:
    static constexpr const char* kFileName = "profiles.json";
    // Larger files are not read back.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    // Empty: the client's configuration directory, resolved at each use.
    explicit ProfileStore(QString directory = {});

    QString filePath() const;

    // Saves `profile`; never fails (a failure leaves the old file in place).
    QCoro::Task<> save(VpnProfile profile);
    // The saved profile; nothing when the file is missing, larger than kMaxBytes or damaged.
    std::optional<VpnProfile> loadSaved() const;

  private:
    QString _directory;
};

// The file's text for `profile`.
QByteArray profilesFileText(const VpnProfile& profile);
// The profile held by a file's text; nothing for anything but {"profile": <valid profile>}.
std::optional<VpnProfile> profileFromFileText(const QByteArray& text);

// `fromSession` with the saved display name and avatar on top, when `saved` belongs to the same
// profile id. A blank saved name or an avatar outside the offered choices is not taken.
VpnProfile applySavedProfile(const VpnProfile& fromSession, const std::optional<VpnProfile>& saved);

}  // namespace ovrin
