/*
 * Saves and loads the user's display profile as {"profile": ...} in one file. The file's path is
 * resolved on each call from the given directory or the default configuration directory. save()
 * and loadSaved() swallow every error, so callers get either a stored profile or none.
 * applySavedProfile then lays the saved name and avatar over the session's profile.
 */
#include "services/profiles/profile_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "services/api/api_config.h"
#include "support/file_io.h"

namespace ovrin {

ProfileStore::ProfileStore(QString directory) : _directory(std::move(directory)) {}

QString ProfileStore::filePath() const {
    // Resolved on each call, so a changed default directory is picked up by the next save or load.
    const QString directory = _directory.isEmpty() ? ApiConfig::defaultConfigDirectory() : _directory;
    return QDir(directory).filePath(QString::fromLatin1(kFileName));
}

QByteArray profilesFileText(const VpnProfile& profile) {
    OrderedJson root = OrderedJson::object();
    root["profile"] = profile.toJson();
    return dumpCompact(root);
}

std::optional<VpnProfile> profileFromFileText(const QByteArray& text) {
    const auto root = parseJson(text);
    // A parse failure or any top-level value that is not an object gives nothing.
    if (!root || !root->is_object()) return std::nullopt;
    const auto profile = root->find("profile");
    if (profile == root->end()) return std::nullopt;
    // Other top-level keys are ignored; whether the profile itself is valid is left to
    // VpnProfile::fromJson.
    return VpnProfile::fromJson(*profile);
}

QCoro::Task<> ProfileStore::save(VpnProfile profile) {
    try {
        // Any exception from building or writing the text is swallowed here.
        writeOwnerOnlyFile(filePath(), profilesFileText(profile));
    } catch (...) {
        // Saving never fails: the previous file stays as it was.
    }
    co_return;
}

std::optional<VpnProfile> ProfileStore::loadSaved() const {
    try {
        const QString path = filePath();
        // Only a regular file: a pipe or device in its place would block the read.
        if (!QFileInfo(path).isFile()) return std::nullopt;
        QFile file(path);
        // The size is checked before reading, and reading at most kMaxBytes + 1 still bounds the
        // read if the file grew in between.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return std::nullopt;
        return profileFromFileText(file.read(kMaxBytes + 1));
    } catch (...) {
        return std::nullopt;
    }
}

VpnProfile applySavedProfile(const VpnProfile& fromSession, const std::optional<VpnProfile>& saved) {
    // A saved profile with another id is ignored entirely, and the session's values are returned
    // unchanged.
    if (!saved || saved->id != fromSession.id) return fromSession;
    VpnProfile profile = fromSession;
    // A name of only spaces counts as blank; a name that passes is kept untrimmed.
    if (!saved->displayName.trimmed().isEmpty()) profile.displayName = saved->displayName;
    if (saved->avatar && avatarChoices().contains(*saved->avatar)) profile.avatar = saved->avatar;
    return profile;
}

}  // namespace ovrin
