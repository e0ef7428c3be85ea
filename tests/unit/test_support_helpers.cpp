// Shared helpers: ISO date-times, JSON reader rules, the process runner, the lifetime guard.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "platform/process_runner.h"
#include "support/console.h"
#include "support/date_time.h"
#include "support/json_fields.h"
#include "support/lifetime.h"
#include "test_support.h"

using namespace ovrin;
using namespace std::chrono_literals;

class SupportHelpersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // TZ is fixed to a zone three hours ahead of UTC so that the local-time rows have fixed
    // answers. tzset makes the C library pick up the new value.
    void initTestCase() { qputenv("TZ", "Europe/Moscow"); tzset(); }

    void isoParsesAndFormats_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("utc");  // empty: must not parse
        QTest::newRow("zulu ms") << "2025-03-01T06:15:02.417Z" << "2025-03-01T06:15:02.417Z";
        QTest::newRow("micros kept") << "2025-03-01T06:15:02.417503Z" << "2025-03-01T06:15:02.417503Z";
        // The seventh fractional digit is dropped, not rounded: .4175039 becomes .417503.
        QTest::newRow("nanos truncated") << "2025-03-01T06:15:02.4175039Z" << "2025-03-01T06:15:02.417503Z";
        // 09:15 at +03:00 minus three hours gives 06:15 UTC. Output shows three fractional digits
        // when the microseconds below a millisecond are zero.
        QTest::newRow("offset") << "2025-03-01T09:15:02+03:00" << "2025-03-01T06:15:02.000Z";
        QTest::newRow("compact offset") << "2025-03-01T09:15:02+0300" << "2025-03-01T06:15:02.000Z";
        QTest::newRow("space separator") << "2025-03-01 06:15:02Z" << "2025-03-01T06:15:02.000Z";
        // With no time and no zone the value is local midnight, which in this UTC+3 zone is 21:00
        // UTC on the previous day.
        QTest::newRow("date only is local midnight") << "2025-03-01" << "2025-02-28T21:00:00.000Z";
        QTest::newRow("no zone is local") << "2025-03-01T09:00:00" << "2025-03-01T06:00:00.000Z";
        QTest::newRow("no seconds") << "2025-03-01T06:15Z" << "2025-03-01T06:15:00.000Z";
        QTest::newRow("garbage") << "not a date" << "";
        QTest::newRow("bad month") << "2025-13-01" << "";
        // Trailing text rejects the whole string rather than parsing the leading part.
        QTest::newRow("trailing junk") << "2025-03-01T06:15:02Zjunk" << "";
        QTest::newRow("empty") << "" << "";
        // Years outside 1..9999 are malformed, whatever their form (and never overflow).
        QTest::newRow("six-digit year far out") << "+999999-01-01T00:00:00Z" << "";
        QTest::newRow("six-digit negative year") << "-999999-12-31T23:59:59Z" << "";
        QTest::newRow("six-digit year 10000") << "+010000-01-01T00:00:00Z" << "";
        QTest::newRow("year zero") << "0000-01-01T00:00:00Z" << "";
        // A signed six-digit year inside the range is accepted and formatted back with four
        // digits.
        QTest::newRow("six-digit year in range") << "+002025-03-01T06:15:02Z" << "2025-03-01T06:15:02.000Z";
        QTest::newRow("first year") << "0001-01-01T00:00:00Z" << "0001-01-01T00:00:00.000Z";
        QTest::newRow("last year") << "9999-12-31T23:59:59.999999Z" << "9999-12-31T23:59:59.999999Z";
        // The year check applies to the year as written. Here 23:00 at -05:00 is 04:00 UTC on the
        // next day, which formats with the signed six-digit year.
        QTest::newRow("last year, zone past it") << "9999-12-31T23:00:00-05:00" << "+010000-01-01T04:00:00.000Z";
    }
    void isoParsesAndFormats() {
        QFETCH(QString, input);
        QFETCH(QString, utc);
        const auto parsed = parseIsoDateTime(input);
        // An empty expected text marks a row that must fail to parse.
        if (utc.isEmpty()) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            QCOMPARE(formatUtcIso(*parsed), utc);
        }
    }

    void localFormatHasMicrosOnlyWhenNonZero() {
        // 06:15 UTC appears as 09:15 local. All six digits show here because the sub-millisecond
        // part is not zero.
        QCOMPARE(formatLocalIso(*parseIsoDateTime(u"2025-03-01T06:15:02.417503Z")),
                 QStringLiteral("2025-03-01T09:15:02.417503"));
        QCOMPARE(formatLocalIso(*parseIsoDateTime(u"2025-03-01T06:15:02.417Z")),
                 QStringLiteral("2025-03-01T09:15:02.417"));
        // One microsecond before the epoch formats as the last microsecond of the previous second,
        // so negative values round down, not toward zero.
        QCOMPARE(formatUtcIso(fromEpochMicros(-1)), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    }

    void jsonReaderRules() {
        // One object covers the readers' cases: non-empty text, empty text, null, a number, a bool
        // and a date that does not parse.
        const auto obj = *parseJson(R"({"s":"x","e":"","n":null,"num":5,"b":true,"d":"2025-01-01Tzz"})");
        QCOMPARE(json::requiredString(obj, "s"), std::optional<QString>(QStringLiteral("x")));
        // Empty text counts as absent for requiredString, and a number is not accepted as text.
        QVERIFY(!json::requiredString(obj, "e"));
        QVERIFY(!json::requiredString(obj, "num"));
        QVERIFY(!json::requiredString(obj, "missing"));
        // A leading U+FEFF is a character of the value, not a marker to drop: a required text of
        // only that character is present, and a text keeps it.
        const auto bom = *parseJson("{\"only\":\"\xEF\xBB\xBF\",\"lead\":\"\xEF\xBB\xBFx\"}");
        QCOMPARE(json::requiredString(bom, "only"), std::optional<QString>(QString(QChar(0xFEFF))));
        QCOMPARE(json::optionalString(bom, "lead", {}), QString(QChar(0xFEFF)) + QLatin1Char('x'));
        // Null and missing both give the default, while a value of the wrong type throws instead.
        QCOMPARE(json::optionalString(obj, "n", QStringLiteral("def")), QStringLiteral("def"));
        QCOMPARE(json::optionalString(obj, "missing", QStringLiteral("def")), QStringLiteral("def"));
        QVERIFY_THROWS_EXCEPTION(JsonFormatException, json::optionalString(obj, "num", {}));
        QVERIFY_THROWS_EXCEPTION(JsonFormatException, json::optionalBool(obj, "s", false));
        QCOMPARE(json::optionalBool(obj, "b", false), true);
        QVERIFY(!json::optionalDate(obj, "d"));  // unparseable date is no date, not an error
        QVERIFY(!parseJson("{\"a\":\"\xff\"}"));  // not UTF-8
        QVERIFY(!parseJson("{"));
    }

    void processRunnerCapturesAndTimesOut() {
        // Exit code, standard output and standard error are collected separately.
        const auto result = test::await(runProcess("sh", {"-c", "echo out; echo err >&2; exit 3"}, 5s));
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QByteArray("out\n"));
        QCOMPARE(result.standardError, QByteArray("err\n"));
        // Arguments are never interpreted by a shell.
        const auto echo = test::await(runProcess("echo", {"$HOME;", "`id`"}, 5s));
        // The text comes back literally, with the dollar sign and the backticks not expanded.
        QCOMPARE(echo.standardOutput, QByteArray("$HOME; `id`\n"));
        // sleep 5 runs past the 100 ms limit and ends in ProcessTimeoutException.
        QVERIFY_THROWS_EXCEPTION(ProcessTimeoutException, test::await(runProcess("sleep", {"5"}, 100ms)));
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(ProcessStartException,
                                 test::await(runProcess("no-such-program-ovrin", {}, 5s)));
        // A program that cannot be found fails in under a second, long before the 5 s limit.
        QVERIFY(t.elapsed() < 1000);
    }

    void childProcessSplitsLines() {
        ChildProcess child;
        QStringList out, err;
        connect(&child, &ChildProcess::standardOutputLine, [&](const QByteArray& l) { out << l; });
        connect(&child, &ChildProcess::standardErrorLine, [&](const QByteArray& l) { err << l; });
        // "a\r\n" must arrive as "a", and "e2" must still arrive as a line although no newline
        // follows it.
        test::await(child.start("sh", {"-c", "printf 'a\\r\\nb\\n'; printf 'e1\\ne2' >&2; exit 4"}));
        QVERIFY(test::await(child.waitForExit(5s)));
        // QTRY_COMPARE polls until the exit code reads 4.
        QTRY_COMPARE(child.exitCode(), std::optional<int>(4));
        QCOMPARE(out, QStringList({"a", "b"}));
        QCOMPARE(err, QStringList({"e1", "e2"}));
    }

    // The owner destroyed while a coroutine waits: the coroutine sees it and touches nothing.
    void lifetimeGuardSurvivesOwnerDestruction() {
        // Owner keeps a pointer to touched as a member. After deletion the coroutine must reach
        // only its flag parameter, never that member.
        struct Owner : QObject {
            int* touched;
            QCoro::Task<> work(int* flag) {
                // The guard is created before the first suspension, so after the sleep !alive
                // shows that the owner was destroyed.
                const LifetimeGuard alive(this);
                co_await QCoro::sleepFor(30ms);
                if (!alive) {
                    *flag = 1;
                    co_return;
                }
                *touched = 2;
            }
        };
        int flag = 0, touched = 0;
        auto* owner = new Owner;
        owner->touched = &touched;
        startDetached(owner->work(&flag), QStringLiteral("work"));
        // Deleted straight after starting, well inside the 30 ms sleep.
        delete owner;
        QTRY_COMPARE(flag, 1);
        // Stays 0 because the destroyed owner's member pointer was never used.
        QCOMPARE(touched, 0);
    }

    void detachedFailureIsLogged() {
        test::ConsoleCapture console;
        auto failing = []() -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            // Thrown after a suspension, so it reaches the detached runner and not this test. The
            // runner prints "[APP] <name> failed: <type>: <message>".
            throw JsonFormatException(QStringLiteral("boom"));
        };
        startDetached(failing(), QStringLiteral("refresh"));
        QTRY_VERIFY(console.contains(QStringLiteral("[APP] refresh failed: JsonFormatException: boom")));
    }

    // Console lines go to standard output, the probes' failure lines to standard error.
    void consoleStreams() {
        QTemporaryDir dir;
        // Flushes stdio and points fd at a file with dup and dup2. It then runs write, flushes
        // again and restores the saved descriptor. Flushing first and last keeps buffered output
        // out of the wrong file.
        const auto capture = [&](int fd, const QString& name, const std::function<void()>& write) {
            const QString path = dir.filePath(name);
            std::fflush(nullptr);
            const int saved = ::dup(fd);
            const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, fd);
            ::close(file);
            write();
            std::fflush(nullptr);
            ::dup2(saved, fd);
            ::close(saved);
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // Both lines are written on every capture, so each stream must hold only its own line.
        const auto both = [] {
            consoleLine(QStringLiteral("[PING] monitor started server=Сервер target=1.1.1.1"));
            consoleErrorLine(QStringLiteral("[IP] lookup via https://x failed: refused"));
        };
        QCOMPARE(capture(STDOUT_FILENO, QStringLiteral("out"), both),
                 QStringLiteral("[PING] monitor started server=Сервер target=1.1.1.1\n").toUtf8());
        QCOMPARE(capture(STDERR_FILENO, QStringLiteral("err"), both),
                 QByteArray("[IP] lookup via https://x failed: refused\n"));
    }
};

QTEST_GUILESS_MAIN(SupportHelpersTest)
#include "test_support_helpers.moc"
