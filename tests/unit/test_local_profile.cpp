// The local profile: initials, the edit rule, "profiles.json" (format, atomic save, read-back)
// and damaged files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "models/vpn_profile.h"
#include "screens/profile_edit_controller.h"
#include "services/profiles/profile_store.h"
#include "test_support.h"

using namespace ovrin;

namespace {

// Builds a profile with every field set. Tests call it again to get expected values, as saveRule
// does for the server, so each call must return the same fields.
VpnProfile sample() {
    VpnProfile p;
    p.id = QStringLiteral("cust-1");
    p.displayName = QStringLiteral("Анна");
    p.avatar = QStringLiteral("🦊");
    p.server = QStringLiteral("Server NL");
    p.protocol = QStringLiteral("Hysteria 2");
    return p;
}

// Returns an empty array when the file cannot be opened, so a missing file just compares unequal
// to a non-empty expected text.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // On an open failure QVERIFY records the failure and returns from this helper only, and the
    // calling test keeps running.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

}  // namespace

class LocalProfileTest : public QObject {
    Q_OBJECT

  private slots:
    // Rows pin the initials rule: take the first letter of the first word and of the last word,
    // upper-cased, and give "?" when no word is left. Any run of whitespace splits words,
    // including tab, newline and no-break space. For example, "  анна   мария " splits into two
    // words and gives "А" + "М" = "АМ", and "anna maria petrova" skips the middle word to give
    // "AP".
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two cyrillic words, spaces around and between")
            << QStringLiteral("  анна   мария ") << QStringLiteral("АМ");
        QTest::newRow("one word") << QStringLiteral("Иван") << QStringLiteral("И");
        QTest::newRow("empty") << QString() << QStringLiteral("?");
        QTest::newRow("only spaces") << QStringLiteral("   \t ") << QStringLiteral("?");
        QTest::newRow("first and last of three")
            << QStringLiteral("anna maria petrova") << QStringLiteral("AP");
        QTest::newRow("tabs, newlines and no-break space")
            << QStringLiteral("ёлка\t\n\u00A0юла") << QStringLiteral("ЁЮ");
        // The letter is a whole visible character, not one code unit, so the fox emoji is taken as
        // a unit and stays as it is, and "fox" gives "F".
        QTest::newRow("emoji word stays whole") << QStringLiteral("🦊 fox") << QStringLiteral("🦊F");
        // "e" followed by a combining acute accent counts as one character and upper-cases to "E"
        // with the accent kept.
        QTest::newRow("combining mark kept with its letter")
            << QStringLiteral("e\u0301mile") << QStringLiteral("E\u0301");
    }
    // Only displayName is set and every other field keeps its default, so the result depends on
    // the name alone.
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        VpnProfile profile;
        profile.displayName = name;
        QCOMPARE(profile.initials(), initials);
    }

    void copyWithKeepsIdServerProtocol() {
        const VpnProfile base = sample();
        // copyWith takes an avatar, a clear flag and a name. Passing std::nullopt with the flag
        // false leaves the avatar as it was, so the fox survives while the name changes.
        const VpnProfile kept = base.copyWith(std::nullopt, false, QStringLiteral("Мария"));
        QCOMPARE(kept.avatar, base.avatar);
        QCOMPARE(kept.displayName, QStringLiteral("Мария"));
        QCOMPARE(kept.id, base.id);
        QCOMPARE(kept.server, base.server);
        QCOMPARE(kept.protocol, base.protocol);
        // With the flag true the avatar is cleared even though a panda is passed, so the flag wins
        // over the value.
        QVERIFY(!base.copyWith(QStringLiteral("🐼"), true, base.displayName).avatar.has_value());
        QCOMPARE(base.copyWith(QStringLiteral("🐼"), false, base.displayName).avatar, QStringLiteral("🐼"));
    }

    // Each row chooses a chip, saves with the given field text, and expects the resulting name and
    // avatar. The avatar is compared through value_or(QString()), so an empty expected avatar
    // means none was stored.
    void saveRule_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        // A null field, like a whitespace-only one, does not blank the name, and the profile keeps
        // "Анна".
        QTest::newRow("emptied field keeps the old name")
            << QString() << QStringLiteral("🐸") << QStringLiteral("Анна") << QStringLiteral("🐸");
        QTest::newRow("blank field keeps the old name") << QStringLiteral("   ") << QStringLiteral("🦊")
                                                        << QStringLiteral("Анна") << QStringLiteral("🦊");
        QTest::newRow("typed name is trimmed") << QStringLiteral("  Мария ") << QStringLiteral("🦊")
                                               << QStringLiteral("Мария") << QStringLiteral("🦊");
        // "Инициалы" is the initials chip, and saving with it selected stores no avatar at all.
        QTest::newRow("initials chip clears the avatar")
            << QStringLiteral("Анна") << QStringLiteral("Инициалы") << QStringLiteral("Анна") << QString();
    }
    void saveRule() {
        QFETCH(QString, field);
        QFETCH(QString, chip);
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        ProfileEditController editor(sample());
        // The editor starts on the chip that matches the profile's current avatar, here the fox.
        QCOMPARE(editor.selectedChip(), QStringLiteral("🦊"));
        editor.choose(chip);
        QCOMPARE(editor.selectedChip(), chip);
        editor.save(field);
        // answer() holds the edited copy only once save has run. Fields the editor does not touch,
        // such as server, are carried over from the original.
        QVERIFY(editor.answer());
        QCOMPARE(editor.answer()->displayName, name);
        QCOMPARE(editor.answer()->avatar.value_or(QString()), avatar);
        QCOMPARE(editor.answer()->server, sample().server);
    }

    void editorOffersSixEmojiThenInitials() {
        VpnProfile noAvatar = sample();
        noAvatar.avatar.reset();
        ProfileEditController editor(noAvatar);
        // The chip order is fixed: six emoji, then the initials chip last. A profile with no
        // avatar starts on the initials chip.
        QCOMPARE(editor.chips(), (QStringList{"🐸", "🐱", "🦊", "🐼", "🦉", "🐺", "Инициалы"}));
        QCOMPARE(editor.selectedChip(), QStringLiteral("Инициалы"));
        editor.choose(QStringLiteral("🙂"));  // not offered: no change
        QCOMPARE(editor.selectedChip(), QStringLiteral("Инициалы"));
    }

    // Each row gives the exact bytes expected in profiles.json: compact JSON under a "profile"
    // key, in the order id, displayName, avatar, server, protocol. Non-ASCII text is written as
    // is, and absent or empty fields are left out instead of being written as null or "". The
    // comparison is byte for byte, so any change in spacing or key order fails.
    void fileFormat_data() {
        QTest::addColumn<bool>("clearAvatar");
        QTest::addColumn<bool>("emptyAccess");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("full")
            << false << false
            << QByteArray(
                   "{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"Анна\",\"avatar\":\"🦊\","
                   "\"server\":\"Server NL\",\"protocol\":\"Hysteria 2\"}}");
        QTest::newRow("initials: no avatar key")
            << true << false
            << QByteArray(
                   "{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"Анна\","
                   "\"server\":\"Server NL\",\"protocol\":\"Hysteria 2\"}}");
        QTest::newRow("empty server and protocol left out")
            << false << true
            << QByteArray(
                   "{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"Анна\",\"avatar\":\"🦊\"}}");
    }
    void fileFormat() {
        QFETCH(bool, clearAvatar);
        QFETCH(bool, emptyAccess);
        QFETCH(QByteArray, text);
        VpnProfile profile = sample();
        if (clearAvatar) profile.avatar.reset();
        // The chained assignment empties both server and protocol, which drops both keys from the
        // file.
        if (emptyAccess) profile.server = profile.protocol = QString();
        QTemporaryDir dir;
        ProfileStore store(dir.path());
        test::await(store.save(profile));
        QCOMPARE(readAll(dir.filePath("profiles.json")), text);
        // Saving goes through a temporary file named after profiles.json. No such file may remain
        // once the awaited save has finished.
        QCOMPARE(QDir(dir.path()).entryList({"profiles.json.tmp*"}, QDir::Files), QStringList{});
        // Reading back must give a profile equal to the one saved, field for field.
        QCOMPARE(store.loadSaved(), profile);
    }

    void saveReplacesAndNeverFails() {
        QTemporaryDir dir;
        ProfileStore store(dir.path());
        test::await(store.save(sample()));
        // A leftover temporary file from an interrupted save does not get in the way.
        writeAll(dir.filePath("profiles.json.tmp"), "garbage");
        VpnProfile renamed = sample();
        renamed.displayName = QStringLiteral("Мария");
        test::await(store.save(renamed));
        QCOMPARE(store.loadSaved()->displayName, QStringLiteral("Мария"));
        // The store's temporary file has a different name from a bare profiles.json.tmp, so a
        // stale file with that name is neither read nor written. The check that follows shows no
        // suffixed temporary file is left behind.
        QCOMPARE(readAll(dir.filePath("profiles.json.tmp")), QByteArray("garbage"));  // neither read nor written
        QCOMPARE(QDir(dir.path()).entryList({"profiles.json.tmp.*"}, QDir::Files), QStringList{});

        // A folder that cannot be written: nothing thrown, the old file stays.
        ProfileStore missing(dir.filePath("no/such/folder"));
        test::await(missing.save(sample()));
        // loadSaved on the same missing folder also returns empty rather than failing.
        QVERIFY(!missing.loadSaved());
    }

    // These names stress JSON escaping and size: a ZWJ emoji sequence and a flag; NUL, BEL,
    // newline, a right-to-left override, quote and backslash; and 10000 copies of one letter. Each
    // must come back unchanged, with the avatar untouched.
    void roundTripKeepsHardNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("emoji and ZWJ sequence") << QStringLiteral("Аня 🦊👩‍💻 🇷🇺");
        QTest::newRow("control characters") << QStringLiteral("a\u0000b\u0007c\nd\u202Ee\"\\");
        QTest::newRow("ten thousand characters") << QString(10000, QChar(u'ж'));
    }
    void roundTripKeepsHardNames() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        ProfileStore store(dir.path());
        VpnProfile profile = sample();
        profile.displayName = name;
        test::await(store.save(profile));
        const auto saved = store.loadSaved();
        QVERIFY(saved);
        QCOMPARE(saved->displayName, name);
        QCOMPARE(saved->avatar, profile.avatar);
    }

    // Every row must make loadSaved return empty rather than a partly filled profile. The rows
    // cover an empty file, truncated JSON, the wrong top-level shape, required fields of the wrong
    // type, bytes that are not valid UTF-8, 100000 opening brackets and a file of over 2 MiB.
    void damagedFilesAreIgnored_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("{\"profile\":{\"id\":\"cust-1\",\"displayNa");
        QTest::newRow("not an object") << QByteArray("[1,2]");
        QTest::newRow("profile not an object") << QByteArray("{\"profile\":\"x\"}");
        // id and displayName are required strings. A number or an array in either one drops the
        // whole profile.
        QTest::newRow("id a number") << QByteArray("{\"profile\":{\"id\":7,\"displayName\":\"a\"}}");
        QTest::newRow("name an array") << QByteArray("{\"profile\":{\"id\":\"cust-1\",\"displayName\":[]}}");
        QTest::newRow("not UTF-8") << QByteArray(
            "{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"\xff\xfe\"}}");
        QTest::newRow("deep nesting") << QByteArray(100000, '[');
        QTest::newRow("huge") << (QByteArray("{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"") +
                                  QByteArray(2 * 1024 * 1024, 'a') + QByteArray("\"}}"));
    }
    void damagedFilesAreIgnored() {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        writeAll(dir.filePath("profiles.json"), text);
        // A fresh store reads the file, so only the damaged text on disk decides the result.
        QVERIFY(!ProfileStore(dir.path()).loadSaved());
    }

    void specialFilesAreNotRead() {
        QTemporaryDir dir;
        // A folder or a pipe where the file should be: ignored, and the read never blocks.
        QVERIFY(QDir(dir.path()).mkdir("profiles.json"));
        QVERIFY(!ProfileStore(dir.path()).loadSaved());
#ifndef Q_OS_WIN
        QTemporaryDir other;
        // mkfifo creates a named pipe readable by its owner. Opening a FIFO for reading blocks
        // until a writer appears, so this test would hang if the store opened it like a regular
        // file.
        QCOMPARE(::mkfifo(QFile::encodeName(other.filePath("profiles.json")).constData(), 0600), 0);
        QVERIFY(!ProfileStore(other.path()).loadSaved());
#endif
    }

    // Unlike the required fields, optional fields of the wrong type are dropped one by one: a
    // number avatar, a null server and an object protocol. The profile itself is still accepted.
    void wrongTypedOptionalsAreDropped() {
        const auto profile = profileFromFileText(
            "{\"profile\":{\"id\":\"cust-1\",\"displayName\":\"a\",\"avatar\":5,\"server\":null,\"protocol\":"
            "{}}}");
        QVERIFY(profile);
        QVERIFY(!profile->avatar);
        QVERIFY(profile->server.isEmpty());
    }

    void readBackAppliesOnlyToTheSameId() {
        VpnProfile session;
        session.id = QStringLiteral("cust-1");
        session.displayName = QStringLiteral("anna");
        session.server = QStringLiteral("Server DE");
        session.protocol = QStringLiteral("VLESS");

        VpnProfile saved = sample();
        // The saved name and avatar replace the session's own, because the ids match.
        const VpnProfile applied = applySavedProfile(session, saved);
        QCOMPARE(applied.displayName, QStringLiteral("Анна"));
        QCOMPARE(applied.avatar, QStringLiteral("🦊"));
        // Server and protocol always come from the current selection.
        QCOMPARE(applied.server, QStringLiteral("Server DE"));
        QCOMPARE(applied.protocol, QStringLiteral("VLESS"));

        saved.id = QStringLiteral("cust-2");
        // A different id, or no saved profile at all, returns the session unchanged.
        QCOMPARE(applySavedProfile(session, saved), session);
        QCOMPARE(applySavedProfile(session, std::nullopt), session);

        // A blank saved name or an avatar that is not offered is not taken.
        saved.id = session.id;
        saved.displayName = QStringLiteral("  ");
        saved.avatar = QStringLiteral("<script>");
        QCOMPARE(applySavedProfile(session, saved), session);
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so awaited store tasks and queued work have an
// event loop without a GUI.
QTEST_GUILESS_MAIN(LocalProfileTest)
#include "test_local_profile.moc"
