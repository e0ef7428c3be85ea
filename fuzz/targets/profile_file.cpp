// "profiles.json" as the client reads it (profileFromFileText, what ProfileStore::loadSaved runs
// on the file's bytes): any bytes give a profile or nothing, never a failure; a profile read
// writes a file that reads back as the same profile; laid over a session's profile it changes
// only the name (when not blank) and the avatar (only to one of the offered choices); its
// initials are never empty and hold no white space.
#include "fuzz_support.h"
#include "services/profiles/profile_store.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::bytes(data, size);
    std::optional<VpnProfile> saved;
    try {
        saved = profileFromFileText(text);
    } catch (...) {
        fuzz::fail("profileFromFileText answers a profile or nothing", QString::fromUtf8(text.left(300)));
    }
    if (!saved) return 0;
    const QByteArray written = profilesFileText(*saved);
    const QString detail =
        QString::fromUtf8(text.left(300)) + QStringLiteral("\n-> ") + QString::fromUtf8(written);
    FUZZ_CHECK(profileFromFileText(written) == saved, detail);
    FUZZ_CHECK(!saved->id.isEmpty(), detail);
    const QString initials = saved->initials();
    FUZZ_CHECK(
        !initials.isEmpty() && initials == initials.simplified() && !initials.contains(QLatin1Char(' ')),
        fuzz::show(initials));

    VpnProfile session;
    session.id = saved->id;
    session.displayName = QStringLiteral("Session name");
    session.server = QStringLiteral("server");
    session.protocol = QStringLiteral("vless");
    const VpnProfile shown = applySavedProfile(session, saved);
    FUZZ_CHECK(shown.id == session.id && shown.server == session.server && shown.protocol == session.protocol,
               detail);
    FUZZ_CHECK(!shown.avatar || avatarChoices().contains(*shown.avatar), detail);
    FUZZ_CHECK(!shown.displayName.trimmed().isEmpty(), detail);
    return 0;
}
