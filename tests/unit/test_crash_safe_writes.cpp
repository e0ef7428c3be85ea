// Every kind of file the client persists survives a writer killed (SIGKILL) at random moments:
// after each kill the file holds exactly the old or the new content, never anything else. Each
// round forks writer children (copies of this process, so the production writer runs as it is)
// that write one file kind in a loop, alternating two contents, and kills them at random
// moments. Afterwards every temporary the kills left is stale, and start-up's sweep removes it.
// A full disk leaves the old session as it was.
// OVRIN_CRASH_KILLS sets the kills per kind (1,000 by default).
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <array>
#include <csignal>
#include <functional>

#include "crash_sample.h"
#include "platform/secret_protection.h"
#include "services/app/stale_temporaries.h"
#include "services/profiles/profile_store.h"
#include "services/session/file_session_store.h"
#include "services/update/update_result_store.h"
#include "services/vpn/hysteria_config_writer.h"
#include "services/vpn/hysteria_process_guard.h"
#include "services/vpn/xray_config_writer.h"
#include "services/vpn/xray_helper_protocol.h"
#include "services/vpn/xray_process_identity.h"
#include "support/file_io.h"
#include "support/json_fields.h"
#include "test_support.h"

using namespace ovrin;

namespace {

// Returns the file's bytes, or the marker "<missing>" when it cannot be opened. An absent file
// then compares unequal to every content these tests expect, and its check yields -1 instead of
// matching on empty bytes.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Which of the two contents a folder holds after a kill: 0, 1, or -1 for anything else.
using Check = std::function<int(const QString& dir)>;

// Content 0 is tried first. If the two contents were ever equal, every match would be reported as
// 0, and the demand that both contents be seen would fail.
int exactly(const QByteArray& bytes, const std::array<QByteArray, 2>& contents) {
    if (bytes == contents[0]) return 0;
    if (bytes == contents[1]) return 1;
    return -1;
}

// One file kind: a child writes content 0 or 1 through the production writer; the test tells
// which content the folder holds (through the production reader where there is one).
struct FileKind {
    // Called once per lane in the parent to seed a whole file. Each forked child then calls it in
    // an endless loop until the kill arrives; a throw from it ends the child with exit status 3.
    std::function<void(const QString& dir, int which)> write;
    // Returns 0 or 1 for a complete content and -1 otherwise. Every kind below returns -1 whenever
    // its reader or its byte comparison disagrees.
    Check check;
    // The production reader found the content only in a complete temporary (its recovery).
    std::function<bool(const QString& dir)> fromTemporary = [](const QString&) { return false; };
    // The folder the file lives in, inside a lane's folder.
    std::function<QString(const QString& dir)> folder = [](const QString& dir) { return dir; };
    // What start-up does before it sweeps temporaries.
    std::function<void(const QString& dir)> beforeSweep = [](const QString&) {};
};

// A function-local static, built on first use in the parent before any fork, so every child writes
// the very records the parent later compares against.
const std::array<ClientSession, 2>& sessions() {
    static const std::array<ClientSession, 2> all{test::crashSample(QStringLiteral("alpha"), 3),
                                                  test::crashSample(QStringLiteral("beta"), 40)};
    return all;
}

// With refuseReplace set, the store gets a ReplaceStep that throws FileSystemException on every
// call, so each write in that row has to reach its file without the replace step. Otherwise a
// default-constructed ReplaceStep is passed.
FileKind sessionKind(bool refuseReplace) {
    FileKind kind;
    kind.write = [refuseReplace](const QString& dir, int which) {
        FileSessionStore::ReplaceStep refuse = [](const QString&, const QString& to) {
            throw FileSystemException(QStringLiteral("cannot replace ") + to +
                                      QStringLiteral(": refused for the test"));
        };
        // A new store is built for each write, so no state held in a store object carries over
        // from one loop iteration to the next.
        FileSessionStore(dir, refuseReplace ? refuse : FileSessionStore::ReplaceStep{})
            .writeNow(sessions()[which]);
    };
    // A failed read counts as neither content. A record matches only when nickname, access count,
    // the last access's server name and the device secret all agree with the same sample, so a mix
    // of fields from the two samples also gives -1.
    kind.check = [](const QString& dir) {
        const auto session = FileSessionStore(dir).readNow();
        if (!session) return -1;
        // The whole record, the protected secret included, is one of the two.
        for (int which : {0, 1}) {
            const ClientSession& expected = sessions()[which];
            if (session->profile.nickname == expected.profile.nickname &&
                session->accesses.size() == expected.accesses.size() &&
                session->accesses.last().serverName == expected.accesses.last().serverName &&
                session->credential.deviceSecret == expected.credential.deviceSecret)
                return which;
        }
        return -1;
    };
    // Called only after check succeeded. If session.json itself does not parse as JSON yet the
    // reader still returned a whole record, that record came from a complete temporary.
    kind.fromTemporary = [](const QString& dir) {
        return !parseJson(readBytes(FileSessionStore(dir).filePath()));
    };
    // Runs recovery before the sweep deletes temporaries. The final assertions then require
    // session.json to parse on its own, so whatever the reader needed from a temporary must
    // already be in the main file.
    kind.beforeSweep = [](const QString& dir) { FileSessionStore(dir).recoverNow(); };
    return kind;
}

// The two profiles differ in avatar and in display name, and the second name is 300 characters
// long. The second file text is therefore far longer than the first.
FileKind profileKind() {
    static const std::array<VpnProfile, 2> profiles = [] {
        VpnProfile a{QStringLiteral("customer-1"), QStringLiteral("Анна"), QStringLiteral("🦊"),
                     QStringLiteral("Server NL"), QStringLiteral("Hysteria 2")};
        VpnProfile b = a;
        b.displayName = QString(300, QChar(u'ж'));
        b.avatar.reset();
        return std::array<VpnProfile, 2>{a, b};
    }();
    FileKind kind;
    kind.write = [](const QString& dir, int which) { ProfileStore(dir).save(profiles[which]); };
    // A folder passes only when its bytes equal one of the two expected texts and the production
    // loader returns that same profile. A readable file in any other form gives -1.
    kind.check = [](const QString& dir) {
        const auto saved = ProfileStore(dir).loadSaved();
        const int which = exactly(readBytes(QDir(dir).filePath(QStringLiteral("profiles.json"))),
                                  {profilesFileText(profiles[0]), profilesFileText(profiles[1])});
        return saved && which >= 0 && *saved == profiles[which] ? which : -1;
    };
    return kind;
}

// The store is always built with 58, and content 0 or 1 is written as 59 or 1060, whose full
// expected texts are given below.
FileKind updateResultKind() {
    FileKind kind;
    kind.write = [](const QString& dir, int which) {
        WindowsUpdateResultStore(dir, 58)._write(which == 0 ? 59 : 1060);
    };
    kind.check = [](const QString& dir) {
        const WindowsUpdateResult result = WindowsUpdateResultStore(dir, 58).read();
        const int which = exactly(readBytes(WindowsUpdateResultStore(dir, 58).path()),
                                  {"state=requested\nbuild=59\nversion=build-59\ndetail=\n",
                                   "state=requested\nbuild=1060\nversion=build-1060\ndetail=\n"});
        // The reader's outcome and the exact bytes must both agree; a file that reads as another
        // outcome gives -1.
        return result.outcome == WindowsUpdateOutcome::requested && which >= 0 ? which : -1;
    };
    // The result file lives in the store's own directory under the lane folder. Temporaries are
    // therefore counted and swept there, not in the lane folder itself.
    kind.folder = [](const QString& dir) { return WindowsUpdateResultStore(dir, 58).directory(); };
    return kind;
}

// The two configs differ in host (an address literal versus a long name) and in port, so their
// YAML texts differ in length as well as content.
HysteriaClientConfig hysteriaConfig(int which) {
    HysteriaClientConfig c;
    c.accessId = QStringLiteral("access-1");
    c.endpointHost =
        which == 0 ? QStringLiteral("203.0.113.7") : QStringLiteral("hy2-long-name.eu-central.example.net");
    c.port = which == 0 ? 8443 : 443;
    c.serverNameSni = QStringLiteral("vpn.example.com");
    c.username = QStringLiteral("user-42");
    return c;
}

FileKind hysteriaConfigKind() {
    // "secret-alpha" has 12 characters and the other has 12 plus 40, 52 in all, which lengthens
    // the second file further.
    static const QString secrets[2] = {QStringLiteral("secret-alpha"),
                                       QStringLiteral("secret-beta-") + QString(40, 'b')};
    FileKind kind;
    kind.write = [](const QString& dir, int which) {
        writeHysteriaConfig(hysteriaConfig(which), secrets[which], dir);
    };
    // The expected texts are built by toYaml from the same config and secret the writer received,
    // and the comparison is byte for byte.
    kind.check = [](const QString& dir) {
        return exactly(
            readBytes(QDir(dir).filePath(QStringLiteral("hysteria-access-1.yaml"))),
            {hysteriaConfig(0).toYaml(secrets[0]).toUtf8(), hysteriaConfig(1).toYaml(secrets[1]).toUtf8()});
    };
    return kind;
}

// The two configs differ in uuid and host, and only config 0 sets shortId.
VlessClientConfig vlessConfig(int which) {
    VlessClientConfig c;
    c.accessId = QStringLiteral("access-2");
    c.uuid = which == 0 ? QStringLiteral("0b8f2c4e-1d3a-4e5b-9c6d-7e8f9a0b1c2d")
                        : QStringLiteral("9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a");
    c.endpointHost = which == 0 ? QStringLiteral("vless.example.net") : QStringLiteral("198.51.100.20");
    c.port = 443;
    c.publicKey = QStringLiteral("Xk3pQ9v-LmN2rT5wYz8aBcDeFgHiJkLmNoPqRsTuVw0");
    c.serverNameSni = QStringLiteral("www.example.com");
    if (which == 0) c.shortId = QStringLiteral("6ba85179e30d4fc2");
    return c;
}

FileKind xrayConfigKind() {
    FileKind kind;
    kind.write = [](const QString& dir, int which) { writeXrayConfig(vlessConfig(which), dir); };
    // A byte-for-byte comparison with xrayConfigText of each config. No reader is involved, so
    // fromTemporary keeps its default of false.
    kind.check = [](const QString& dir) {
        return exactly(readBytes(QDir(dir).filePath(QStringLiteral("xray-access-2.json"))),
                       {xrayConfigText(vlessConfig(0)), xrayConfigText(vlessConfig(1))});
    };
    return kind;
}

// start.json, heartbeat and session.json in turn, as a start writes them; each of the two files
// that differ must be whole.
FileKind xraySessionFilesKind() {
    // The paths carry the content index. For example, which 1 gives "/opt/ovrin/runtime-1/xray"
    // and "/home/user/.config/OvrinVPN/xray-access-1.json".
    static const auto start = [](int which) {
        return xrayStartRequestText(
            QStringLiteral("/opt/ovrin/runtime-%1/xray").arg(which),
            QStringLiteral("/home/user/.config/OvrinVPN/xray-access-%1.json").arg(which));
    };
    // The index goes into the last uuid digit, into the pid as 4000 + which, and into the large
    // number. The two identities therefore serialise to distinct compact bytes.
    static const auto identity = [](int which) {
        return dumpCompact(XrayProcessIdentity{
            QStringLiteral("6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4%1").arg(which), 4000 + which,
            133'000'000'000'000'000 + which, QStringLiteral("/opt/ovrin/runtime-%1/xray").arg(which),
            QStringLiteral("/cfg/xray-access-%1.json").arg(which)}
                               .toJson());
    };
    FileKind kind;
    // The three files are written one after another. A kill between the first and the third write
    // leaves start.json new and session.json old, which check accepts.
    kind.write = [](const QString& dir, int which) {
        writeXraySessionFile(dir, QString::fromLatin1(xray_session_files::start), start(which));
        writeXraySessionFile(dir, QString::fromLatin1(xray_session_files::heartbeat), QByteArrayLiteral("1"));
        writeXraySessionFile(dir, QString::fromLatin1(xray_session_files::session), identity(which));
    };
    // The heartbeat must read exactly "1" and both other files must be whole. The index reported
    // is the one from start.json.
    kind.check = [](const QString& dir) {
        const int a = exactly(readBytes(QDir(dir).filePath(QString::fromLatin1(xray_session_files::start))),
                              {start(0), start(1)});
        const int b = exactly(readBytes(QDir(dir).filePath(QString::fromLatin1(xray_session_files::session))),
                              {identity(0), identity(1)});
        const bool heartbeat =
            readBytes(QDir(dir).filePath(QString::fromLatin1(xray_session_files::heartbeat))) == "1";
        // session.json follows start.json: the pair is (a, a) or, mid-way, (new, old).
        return a >= 0 && b >= 0 && heartbeat ? a : -1;
    };
    return kind;
}

// Two live processes the records name: this one and a helper started for the test.
qint64 pids[2] = {0, 0};

// Each write records one of the two live pids. The expected records are rebuilt from each pid's
// current start time, which is why both processes stay alive for the whole test.
FileKind hysteriaPidKind() {
    FileKind kind;
    kind.write = [](const QString& dir, int which) { HysteriaProcessGuard::record(dir, pids[which]); };
    kind.check = [](const QString& dir) {
        std::array<QByteArray, 2> records;
        for (int which : {0, 1})
            records[size_t(which)] = HysteriaProcessGuard::formatRecord(
                {pids[which], readProcessIdentity(pids[which])->startTime});
        const QByteArray bytes = readBytes(HysteriaProcessGuard::pidFilePath(dir));
        const int which = exactly(bytes, records);
        // Besides matching bytes, the record must also be accepted by the production parser.
        return which >= 0 && HysteriaProcessGuard::parseRecord(bytes) ? which : -1;
    };
    return kind;
}

// Matches any name containing ".tmp." followed by more text, hidden files included. The kill loop
// narrows this to ".tmp.<pid>_" to tie a temporary to one child.
QStringList temporariesIn(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

// Lets FileKind, with its std::function members, travel through QTest's data columns.
Q_DECLARE_METATYPE(FileKind)

class CrashSafeWritesTest : public QObject {
    Q_OBJECT
  private:
    // The folder handed to setDeviceKeyPath for the whole run; cleanupTestCase clears that path
    // again.
    QTemporaryDir _keyHome;
    // A `sleep 3600` process that supplies the second live pid for hysteria.pid records. It is
    // killed in cleanupTestCase.
    QProcess _other;

  private Q_SLOTS:
    // Must run before any row forks, because each child is a copy of this process at fork time and
    // inherits pids and the key path from it.
    void initTestCase() {
        setDeviceKeyPath(_keyHome.filePath(QStringLiteral("key/device-key")));
        _other.start(QStringLiteral("sleep"), {QStringLiteral("3600")});
        QVERIFY(_other.waitForStarted());
        pids[0] = QCoreApplication::applicationPid();
        pids[1] = _other.processId();
    }
    void cleanupTestCase() {
        setDeviceKeyPath({});
        _other.kill();
        _other.waitForFinished();
    }

    void killedWriterLeavesOldOrNew_data() {
        QTest::addColumn<FileKind>("kind");
        QTest::newRow("session") << sessionKind(false);
        QTest::newRow("session, replace refused: in-place rewrite") << sessionKind(true);
        QTest::newRow("profile") << profileKind();
        QTest::newRow("update result") << updateResultKind();
        QTest::newRow("hysteria config") << hysteriaConfigKind();
        QTest::newRow("xray config") << xrayConfigKind();
        QTest::newRow("xray session files") << xraySessionFilesKind();
        QTest::newRow("hysteria.pid") << hysteriaPidKind();
    }
    void killedWriterLeavesOldOrNew() {
        QFETCH(FileKind, kind);
        // An unset, non-numeric, zero or negative value gives the default of 1000 kills per kind.
        const int kills = qEnvironmentVariableIntValue("OVRIN_CRASH_KILLS") > 0
                              ? qEnvironmentVariableIntValue("OVRIN_CRASH_KILLS")
                              : 1000;
        constexpr int lanes = 4;          // writers killed per round, each in its own folder
        constexpr int maxDelayUs = 4000;  // a kill lands within this after the fork
        QTemporaryDir root;
        QStringList dirs;
        // Seeding leaves lanes 0 and 2 with content 0 and lanes 1 and 3 with content 1, so every
        // lane holds a whole file before the first kill.
        for (int lane = 0; lane < lanes; ++lane) {
            dirs << root.filePath(QStringLiteral("lane%1").arg(lane));
            QVERIFY(QDir().mkpath(dirs.last()));
            kind.write(dirs.last(), lane % 2);
        }

        int found[2] = {0, 0}, neither = 0, fromTemporary = 0, midWrite = 0;
        QElapsedTimer clock;
        clock.start();
        auto* random = QRandomGenerator::global();
        // Each round forks at most four writers, one per lane. For example, 1000 kills take 250
        // full rounds, while 6 kills take a round of 4 and then one of 2.
        for (int done = 0; done < kills;) {
            const int round = std::min(lanes, kills - done);
            std::vector<std::pair<int, pid_t>> children;  // (kill moment, pid)
            for (int lane = 0; lane < round; ++lane) {
                // A random first content means a child's first write may repeat what the lane
                // holds or switch it, which spreads kills over both transitions.
                const int first = int(random->bounded(2));
                const pid_t child = ::fork();
                // In the child, writes alternate forever. If one throws, the catch lets the child
                // leave through _exit(3), which skips static destructors and Qt teardown in the
                // copy.
                if (child == 0) {
                    try {
                        for (unsigned i = first;; ++i) kind.write(dirs[lane], int(i % 2));
                    } catch (...) {
                    }
                    ::_exit(3);
                }
                QVERIFY(child > 0);
                // Each child's kill moment is uniform in 0 to 3999 microseconds.
                children.emplace_back(int(random->bounded(maxDelayUs)), child);
            }
            QElapsedTimer since;
            since.start();
            // Kills go out in order of moment, while children keeps fork order so the later loop
            // can reap and check lane by lane.
            std::vector<std::pair<int, pid_t>> order = children;
            std::sort(order.begin(), order.end());
            for (const auto& [moment, pid] : order) {
                // Moments are measured from after the last fork. For example, a moment of 2500 µs
                // with 900 µs already gone sleeps 1600 µs, and a moment already past kills at
                // once.
                const qint64 left = moment - since.nsecsElapsed() / 1000;
                if (left > 0) ::usleep(useconds_t(left));
                ::kill(pid, SIGKILL);
            }
            for (int lane = 0; lane < round; ++lane) {
                int status = 0;
                // Reaping each child keeps none as a zombie, and the status must show death by
                // SIGKILL. A child that exited with 3 had thrown from its write.
                QCOMPARE(::waitpid(children[size_t(lane)].second, &status, 0), children[size_t(lane)].second);
                QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                         "the writer failed before its kill");
                const QString pid = QString::number(children[size_t(lane)].second);
                const QStringList temporaries = temporariesIn(kind.folder(dirs[lane]));
                // A temporary carrying this child's pid followed by an underscore means the kill
                // landed while that child's write was under way.
                if (std::any_of(temporaries.cbegin(), temporaries.cend(), [&](const QString& name) {
                        return name.contains(QStringLiteral(".tmp.") + pid + '_');
                    }))
                    ++midWrite;
                // The check runs right after the kill, and whatever the kill left in the lane is
                // the starting point for the next round's writer.
                const int which = kind.check(dirs[lane]);
                if (which < 0) {
                    ++neither;
                    qWarning("kill %d: the file is neither the old nor the new content", done + lane);
                    continue;
                }
                ++found[which];
                if (kind.fromTemporary(dirs[lane])) ++fromTemporary;
            }
            done += round;
        }
        const qint64 elapsed = clock.elapsed();

        // Start-up: every temporary the kills left has a writer that is gone.
        int strays = 0;
        QStringList folders;
        // Temporaries are counted before beforeSweep runs. Each lane's start-up step then runs
        // before the single sweep over all folders.
        for (const QString& dir : dirs) {
            folders << kind.folder(dir);
            strays += int(temporariesIn(folders.last()).size());
            kind.beforeSweep(dir);
        }
        // One call covers every lane folder; only the length of the returned list is used, and
        // only for the report.
        const QStringList removed = removeStaleTemporaries(folders);
        qInfo(
            "%s: %d kills in %lld ms: %d x first, %d x second, %d neither, %d recovered from a temporary, "
            "%d kills mid-write, %d stray temporaries, %lld removed at start-up",
            QTest::currentDataTag(), kills, static_cast<long long>(elapsed), found[0], found[1], neither,
            fromTemporary, midWrite, strays, static_cast<long long>(removed.size()));
        // Any -1 after a kill fails the row here, after the summary has been logged, not at the
        // first bad kill.
        QCOMPARE(neither, 0);
        QVERIFY(found[0] > 0 && found[1] > 0);  // the kills really landed among the writes
        QVERIFY(midWrite > 0);                  // ... and some in the middle of one
        // After the sweep no temporary may remain, the reader must still find a whole content, and
        // it must no longer need a temporary to do so.
        for (const QString& dir : dirs) {
            QCOMPARE(temporariesIn(kind.folder(dir)), QStringList{});
            QVERIFY(kind.check(dir) >= 0);  // the sweep took nothing the reader needs
            QVERIFY(!kind.fromTemporary(dir));
        }
    }

    // A temporary that cannot be written (the file system is full) fails the write and leaves
    // "session.json" exactly as it was, secret included.
    void fullDiskLeavesTheOldSession() {
        QTemporaryDir dir;
        const QString mountPoint = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(mountPoint));
        // A private mount namespace for this process, so the mount is seen here alone and goes
        // away with the process.
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP(qPrintable(QStringLiteral("no mount namespace (needs root): ") +
                             QString::fromLocal8Bit(strerror(errno))));
        // Making the whole tree private first keeps the tmpfs mount from propagating back to the
        // parent namespace. The 64 KiB size leaves room for one session and is quick to fill.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs: ") +
                             QString::fromLocal8Bit(strerror(errno))));
        // Detaches the mount when the test leaves, whether it passes, fails or skips after this
        // point.
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH); });

        const FileSessionStore store(mountPoint);
        // The first write has room, and its bytes are the baseline that every later assertion
        // compares with.
        store.writeNow(sessions()[0]);
        const QByteArray before = readBytes(store.filePath());
        {
            // Fill what is left.
            QFile filler(QDir(mountPoint).filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            // 4 KiB blocks are appended until a write comes up short or a flush fails, which means
            // the tmpfs is full. The filler is closed at the end of the block.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        QVERIFY_THROWS_EXCEPTION(FileSystemException, store.writeNow(sessions()[1]));
        QCOMPARE(readBytes(store.filePath()), before);
        QCOMPARE(store.readNow()->profile.nickname, QStringLiteral("alpha"));
        QCOMPARE(store.readNow()->credential.deviceSecret, QStringLiteral("secret-alpha"));
        // The failed write must leave no temporary on the mount.
        QCOMPARE(temporariesIn(mountPoint), QStringList{});
    }
};

// Runs the tests with a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(CrashSafeWritesTest)
#include "test_crash_safe_writes.moc"
