// AES-256-GCM sealing of the device secret under a random per-user key.
//
// Stored form: Base64 of version byte (1) + 12-byte nonce + ciphertext + 16-byte tag; the version
// byte is authenticated too. The key is 32 random bytes in a file of its own, outside the
// configuration directory, created 0600 in a 0700 directory and published with link() so that two
// processes creating it at once end up with one key. A key file that is not a regular file owned by
// this user, or that others can read, is refused (as ssh refuses such private keys).
#include "platform/secret_protection.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_io.h"

namespace ovrin {
namespace {

// Blob layout: this version byte, a 12-byte nonce, the ciphertext (as long as the plaintext), then
// a 16-byte tag. A 10-byte secret gives 1 + 12 + 10 + 16 = 39 bytes, which is 52 Base64
// characters.
constexpr unsigned char formatVersion = 1;
constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

// A function-local static that holds the path given to setDeviceKeyPath; empty means the default
// location.
QString& keyPathOverride() {
    static QString path;
    return path;
}

// Wipes its bytes when it goes away.
struct SecretBytes {
    QByteArray bytes;
    // OPENSSL_cleanse overwrites the bytes in a way the compiler keeps, so key and plaintext bytes
    // are zeroed before the array releases them.
    ~SecretBytes() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// Closes the descriptor on every return path and on every exception.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// missing is the only state that leads to creating a key; refused stops both protecting and
// reading.
enum class KeyState { ok, missing, refused };

KeyState readKey(const QString& path, SecretBytes& key, QString& why) {
    // O_NOFOLLOW makes a symbolic link at the key path fail to open instead of being followed.
    FileDescriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        // Only ENOENT counts as missing. Any other failure, such as EACCES, or ELOOP for a link,
        // is refused with the reason placed in `why`.
        if (errno == ENOENT) return KeyState::missing;
        why = QStringLiteral("cannot open the device key %1: %2").arg(path, errnoText(errno));
        return KeyState::refused;
    }
    struct stat info {};
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names a moment later.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        why = QStringLiteral("the device key %1 is not a regular file of this user").arg(path);
        return KeyState::refused;
    }
    // Any group or other permission bit refuses the key: 0600 passes, while 0640 fails on its 040
    // bit.
    if ((info.st_mode & 077) != 0) {
        why = QStringLiteral("the device key %1 is accessible by other users").arg(path);
        return KeyState::refused;
    }
    // The file must hold exactly 32 bytes; a shorter or longer file is refused, never cut or
    // padded.
    if (info.st_size != keySize) {
        why = QStringLiteral("the device key %1 has the wrong size").arg(path);
        return KeyState::refused;
    }
    key.bytes = QByteArray(keySize, '\0');
    qsizetype done = 0;
    // read may return fewer bytes than asked, so the loop continues from `done`. EINTR retries,
    // and end of file before 32 bytes is refused.
    while (done < keySize) {
        const ssize_t n = ::read(file.fd, key.bytes.data() + done, size_t(keySize - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = QStringLiteral("cannot read the device key %1").arg(path);
            return KeyState::refused;
        }
        done += n;
    }
    return KeyState::ok;
}

// The parents are made with mkpath and its default modes; only the last directory is created with
// 0700.
void ensureKeyDirectory(const QString& dir) {
    const QString parent = QFileInfo(dir).absolutePath();
    if (!QDir().mkpath(parent))
        throw SecretProtectionException(QStringLiteral("cannot create the directory %1").arg(parent));
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) == 0) return;
    // EEXIST falls through to a check of the directory that is already there; any other error
    // stops here.
    if (errno != EEXIST)
        throw SecretProtectionException(QStringLiteral("cannot create the directory %1: %2").arg(dir, errnoText(errno)));
    struct stat info {};
    // lstat does not follow links, so a symbolic link in place of the directory fails S_ISDIR.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw SecretProtectionException(QStringLiteral("%1 is not a directory of this user").arg(dir));
}

// Creates the key when there is none yet; answers the key in force.
void createKey(const QString& path, SecretBytes& key) {
    ensureKeyDirectory(QFileInfo(path).absolutePath());
    // The new key is drawn before any file is created, so a random-number failure leaves nothing
    // behind.
    SecretBytes fresh{QByteArray(keySize, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.bytes.data()), keySize) != 1)
        throw SecretProtectionException(QStringLiteral("no random bytes for the device key"));

    // The key is first written under a temporary sibling, so the final path only ever appears with
    // all 32 bytes in it.
    const QString temporary = temporarySiblingPath(path);
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    {
        // O_EXCL refuses an existing temporary file, and mode 0600 is set at creation rather than
        // afterwards.
        FileDescriptor file{::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0)
            throw SecretProtectionException(QStringLiteral("cannot create the device key %1: %2").arg(temporary, errnoText(errno)));
        // fsync puts the bytes on disk before the name is published.
        const bool written = ::write(file.fd, fresh.bytes.constData(), keySize) == keySize && ::fsync(file.fd) == 0;
        if (!written) {
            ::unlink(nativeTemporary.constData());
            throw SecretProtectionException(QStringLiteral("cannot write the device key %1").arg(temporary));
        }
    }
    // link, unlike rename, fails with EEXIST when the key already exists, so a key another process
    // published first is never replaced.
    const int linked = ::link(nativeTemporary.constData(), QFile::encodeName(path).constData());
    // errno is saved at once because the unlink below may change it.
    const int linkError = errno;
    ::unlink(nativeTemporary.constData());
    if (linked != 0 && linkError != EEXIST)
        throw SecretProtectionException(QStringLiteral("cannot publish the device key %1: %2").arg(path, errnoText(linkError)));
    // Either ours is in place now or another process published its key first: read what is there.
    QString why;
    // Reading back through readKey applies the same owner, mode and size checks to whichever key
    // won.
    if (readKey(path, key, why) != KeyState::ok)
        throw SecretProtectionException(why.isEmpty() ? QStringLiteral("the device key %1 vanished").arg(path) : why);
}

// The context is null when allocation fails; each chain below tests ctx before using it.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

unsigned char* bytesOf(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

}  // namespace

void setDeviceKeyPath(const QString& path) { keyPathOverride() = path; }

QString deviceKeyPath() {
    if (!keyPathOverride().isEmpty()) return keyPathOverride();
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // An unset or relative XDG_DATA_HOME is ignored; with HOME=/home/u the key goes to
    // /home/u/.local/share/OvrinVPN/device-key.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
        // Without an absolute HOME there is no default place, and the answer is an empty path.
        if (home.isEmpty() || QDir::isRelativePath(home)) return {};
        base = home + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/OvrinVPN/device-key");
}

QString protectSecret(const QString& secret) {
    const QString path = deviceKeyPath();
    if (path.isEmpty()) throw SecretProtectionException(QStringLiteral("no place for the device key (HOME is not set)"));
    SecretBytes key;
    QString why;
    switch (readKey(path, key, why)) {
    case KeyState::ok: break;
    // The first protect on a machine creates the key; createKey answers whichever key ends up
    // published.
    case KeyState::missing: createKey(path, key); break;
    case KeyState::refused: throw SecretProtectionException(why);
    }

    SecretBytes plain{secret.toUtf8()};
    // The whole blob is sized up front. GCM adds no padding, so the ciphertext is exactly as long
    // as the UTF-8 secret.
    QByteArray out(1 + nonceSize + plain.bytes.size() + tagSize, '\0');
    out[0] = char(formatVersion);
    // The nonce is written straight into the blob and used as the IV from there, so the stored
    // nonce is the one that was used.
    if (RAND_bytes(bytesOf(out) + 1, nonceSize) != 1)
        throw SecretProtectionException(QStringLiteral("no random bytes for the nonce"));
    CipherContext c;
    int length = 0;
    // The IV length is set before the key and IV. The version byte goes in as additional
    // authenticated data (null output), so changing it breaks the tag. The ciphertext starts at
    // offset 13, and the tag follows at 13 + the secret's length.
    const bool sealed =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytesOf(key.bytes), bytesOf(out) + 1) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &length, bytesOf(out), 1) == 1 &&
        EVP_EncryptUpdate(c.ctx, bytesOf(out) + 1 + nonceSize, &length, bytesOf(plain.bytes), int(plain.bytes.size())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, bytesOf(out) + 1 + nonceSize + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, bytesOf(out) + 1 + nonceSize + plain.bytes.size()) == 1;
    if (!sealed) throw SecretProtectionException(QStringLiteral("AES-256-GCM encryption failed"));
    return encodeProtectedForm(out);
}

std::optional<QString> unprotectSecret(const QString& stored) {
    const auto decoded = decodeProtectedForm(stored);
    if (!decoded) return std::nullopt;
    QByteArray blob = *decoded;
    // At least 29 bytes are needed (version, nonce and tag), so the ciphertext size below is never
    // negative. Any version other than 1 is refused.
    if (blob.size() < 1 + nonceSize + tagSize || quint8(blob[0]) != formatVersion) return std::nullopt;

    const QString path = deviceKeyPath();
    if (path.isEmpty()) return std::nullopt;
    SecretBytes key;
    QString why;
    // Reading never creates a key: a missing or refused key answers nothing.
    if (readKey(path, key, why) != KeyState::ok) return std::nullopt;

    const int cipherSize = int(blob.size()) - 1 - nonceSize - tagSize;
    SecretBytes plain{QByteArray(cipherSize, '\0')};
    CipherContext c;
    int length = 0;
    // Uses the same layout as sealing, with the version byte as additional data. The tag is set
    // before the final step, which fails when the tag, nonce, version byte, ciphertext or key do
    // not match.
    const bool opened =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytesOf(key.bytes), bytesOf(blob) + 1) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &length, bytesOf(blob), 1) == 1 &&
        EVP_DecryptUpdate(c.ctx, bytesOf(plain.bytes), &length, bytesOf(blob) + 1 + nonceSize, cipherSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize, bytesOf(blob) + 1 + nonceSize + cipherSize) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, bytesOf(plain.bytes) + length, &length) == 1;
    if (!opened) return std::nullopt;
    return QString::fromUtf8(plain.bytes);
}

}  // namespace ovrin
