// The Windows host's pieces that only a Windows build uses, checked here with mingw-w64: the
// resource script compiles and holds icon group 101, the version information and the manifest;
// the manifest says asInvoker, per-monitor DPI v2 and Windows 10; the Windows-only host source
// compiles. Skipped, with the reason, where the mingw-w64 tools are missing.
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <QtEndian>

#include "test_support.h"

namespace {

// These are cross tools looked up on PATH, and each test that needs one skips when findExecutable
// finds nothing.
const QString kWindres = QStringLiteral("x86_64-w64-mingw32-windres");
const QString kGpp = QStringLiteral("x86_64-w64-mingw32-g++");

QString hostDir() {
    return ovrin::test::sourceDir() + QStringLiteral("/src/host");
}

// Holds one entry of a compiled .res file. Type and name stay 0 unless the header gives them as
// numbers.
struct Resource {
    quint16 type = 0;
    quint16 name = 0;
    QByteArray data;
};

// The .res format is little-endian, so these helpers read it that way on any host, with at as a
// byte offset into b.
quint32 u32(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// Reads a compiled .res file: each entry has a header (sizes, type, name, flags) and its data,
// both aligned to four bytes. Only numbered types and names are expected here.
QList<Resource> readRes(const QByteArray& file) {
    QList<Resource> resources;
    qsizetype at = 0;
    // A header is at least 32 bytes, so a shorter tail ends the loop. A 0xFFFF word before a field
    // marks it as a number, and entries left with type 0 are dropped. Data is rounded up to four
    // bytes, so a 5-byte payload advances headerSize + 8.
    while (at + 32 <= file.size()) {
        const quint32 dataSize = u32(file, at);
        const quint32 headerSize = u32(file, at + 4);
        Resource r;
        if (u16(file, at + 8) == 0xFFFF) r.type = u16(file, at + 10);
        if (u16(file, at + 12) == 0xFFFF) r.name = u16(file, at + 14);
        r.data = file.mid(at + headerSize, dataSize);
        if (r.type != 0) resources << r;
        at += headerSize + ((dataSize + 3) & ~3u);
    }
    return resources;
}

// Gives the string's UTF-16 code units as raw bytes, two per character, so they can be searched
// for in the version resource's text.
QByteArray utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Errors are merged into the output so diagnostics reach the failure message, and a crash reports
// -1 so it can never pass as 0.
QString run(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

}  // namespace

class HostResourcesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void resourceScriptCompilesWithIconVersionAndManifest() {
        if (QStandardPaths::findExecutable(kWindres).isEmpty())
            QSKIP("x86_64-w64-mingw32-windres is not installed (binutils-mingw-w64-x86-64)");
        QTemporaryDir out;
        const QString res = out.filePath(QStringLiteral("vyr_vpn.res"));
        int code = 0;
        // windres compiles the script to a binary .res file, with the resources directory on its
        // include path.
        const QString output = run(kWindres,
                                   {QStringLiteral("-I"), hostDir() + QStringLiteral("/resources"),
                                    hostDir() + QStringLiteral("/resources/vyr_vpn.rc"), QStringLiteral("-O"),
                                    QStringLiteral("res"), QStringLiteral("-o"), res},
                                   &code);
        QVERIFY2(code == 0, qPrintable(output));
        QFile file(res);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<Resource> resources = readRes(file.readAll());

        auto find = [&](quint16 type, quint16 name) -> const Resource* {
            for (const Resource& r : resources)
                if (r.type == type && r.name == name) return &r;
            return nullptr;
        };

        // Icon group 101: the six sizes of the committed .ico, each image present.
        const Resource* group = find(14, 101);
        QVERIFY(group);
        // The group data begins with a reserved word, then 1 for an icon group, then the entry
        // count.
        QCOMPARE(u16(group->data, 2), quint16(1));
        const int count = u16(group->data, 4);
        QList<int> widths;
        for (int i = 0; i < count; ++i) {
            // Entries are 14 bytes from offset 6. A width byte of 0 stands for 256, and each
            // entry's byte count at offset 8 must equal the size of the type-3 image resource
            // named at offset 12.
            const qsizetype entry = 6 + i * 14;
            const int width = quint8(group->data[entry]);
            widths << (width == 0 ? 256 : width);
            const Resource* image = find(3, u16(group->data, entry + 12));
            QVERIFY(image);
            QCOMPARE(quint32(image->data.size()), u32(group->data, entry + 8));
        }
        QCOMPARE(widths, (QList<int>{16, 24, 32, 48, 64, 256}));

        // The manifest, byte for byte.
        const Resource* manifest = find(24, 1);
        QVERIFY(manifest);
        QFile manifestFile(hostDir() + QStringLiteral("/resources/vyr_vpn.exe.manifest"));
        QVERIFY(manifestFile.open(QIODevice::ReadOnly));
        // The embedded manifest must equal the file on disk byte for byte.
        QCOMPARE(manifest->data, manifestFile.readAll());

        // Version 0.1.7.49 in the fixed part, and the texts.
        const Resource* version = find(16, 1);
        QVERIFY(version);
        // The fixed block is found by its signature bytes rather than at a set offset, and the
        // version header before it means a match at 0 is not valid.
        const qsizetype fixed = version->data.indexOf(QByteArray::fromHex("bd04effe"));
        QVERIFY(fixed > 0);
        QCOMPARE(u32(version->data, fixed + 8), quint32((0 << 16) | 1));    // file version, high
        QCOMPARE(u32(version->data, fixed + 12), quint32((7 << 16) | 49));  // file version, low
        QCOMPARE(u32(version->data, fixed + 16), quint32((0 << 16) | 1));   // product version, high
        QCOMPARE(u32(version->data, fixed + 20), quint32((7 << 16) | 49));  // product version, low
        for (const auto& [key, value] :
             {std::pair{"FileDescription", "vyr_vpn"}, std::pair{"InternalName", "vyr_vpn"},
              std::pair{"ProductName", "vyr_vpn"}, std::pair{"OriginalFilename", "vyr_vpn.exe"},
              std::pair{"FileVersion", "0.1.7+49"}, std::pair{"ProductVersion", "0.1.7+49"}}) {
            const qsizetype k = version->data.indexOf(utf16(QString::fromLatin1(key)));
            QVERIFY2(k > 0, key);
            // The value follows its key (NUL-terminated, padded to four bytes).
            const qsizetype v = version->data.indexOf(utf16(QString::fromLatin1(value) + QChar(0)), k);
            // The value must start within 8 bytes after the key's characters, which leaves room
            // for the key's NUL and padding. For FileVersion, which is 22 bytes long, that means
            // before k + 30.
            QVERIFY2(v > k && v < k + qsizetype(std::strlen(key)) * 2 + 8, key);
        }
    }

    void manifestAsksForInvokerPerMonitorDpiAndWindows10() {
        QFile file(hostDir() + QStringLiteral("/resources/vyr_vpn.exe.manifest"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString level, dpi;
        QStringList supported;
        while (!xml.atEnd()) {
            // Only start elements matter. supportedOS may repeat, so every Id is collected and the
            // comparison below demands exactly one.
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            if (xml.name() == QLatin1String("requestedExecutionLevel"))
                level = xml.attributes().value("level").toString();
            else if (xml.name() == QLatin1String("dpiAwareness"))
                dpi = xml.readElementText();
            else if (xml.name() == QLatin1String("supportedOS"))
                supported << xml.attributes().value("Id").toString();
        }
        // atEnd is also true after a parse error, so the loop ending does not by itself show the
        // file was well formed.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(level, QStringLiteral("asInvoker"));
        QCOMPARE(dpi, QStringLiteral("PerMonitorV2"));
        QCOMPARE(supported, QStringList{QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")});
    }

    // Console attach, COM and the title-bar theme only build on Windows: compile them here.
    void windowsHostSourceCompiles() {
        if (QStandardPaths::findExecutable(kGpp).isEmpty())
            QSKIP("x86_64-w64-mingw32-g++ is not installed (g++-mingw-w64-x86-64)");
        // Uses the headers of the Qt this test runs against, plus its QtCore and QtGui folders, so
        // the host source's Qt includes resolve under the cross compiler.
        const QString qt = QLibraryInfo::path(QLibraryInfo::HeadersPath);
        int code = 0;
        // -fsyntax-only checks the code without writing an object, -Werror turns any warning into
        // a failure, and UNICODE with _UNICODE selects the wide-character Windows API.
        const QString output =
            run(kGpp,
                {QStringLiteral("-std=c++20"), QStringLiteral("-fsyntax-only"), QStringLiteral("-Wall"),
                 QStringLiteral("-Wextra"), QStringLiteral("-Werror"), QStringLiteral("-Wno-attributes"),
                 QStringLiteral("-DUNICODE"), QStringLiteral("-D_UNICODE"), QStringLiteral("-I") + qt,
                 QStringLiteral("-I") + qt + QStringLiteral("/QtCore"),
                 QStringLiteral("-I") + qt + QStringLiteral("/QtGui"),
                 hostDir() + QStringLiteral("/host_platform_win32.cpp")},
                &code);
        QVERIFY2(code == 0, qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(HostResourcesTest)
#include "test_host_resources.moc"
