#include "config/keptconfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include "config/sources.h"
#include "platform/localfile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelmora {
namespace {

const char *const magic = "Kelmora kept configuration 1";
// What is kept is the decoded text, and decoding can make a capped download up to three times longer (a byte that
// is no UTF-8 becomes a three-byte replacement character): whatever was kept can be read back.
constexpr std::size_t maxkeptbytes = 3 * downloadmaxbytes + 4096;
constexpr long long futureslack = 300;

std::string sha256hex(const std::string &bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// What the checksum covers: the times as well as the text, so that a changed date is damage too. Hashed in
// pieces, so that a large text is not copied for it.
std::string coveredsha256(std::string_view text, long long fetched, long long maxage) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const std::string times = std::to_string(fetched) + "\n" + std::to_string(maxage) + "\n";
    hash.addData(QByteArrayView(times.data(), static_cast<qsizetype>(times.size())));
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return hash.result().toHex().toStdString();
}

Failure keptfailure(const std::string &why) { return Failure(FailureKind::Config, why); }

#ifndef _WIN32
bool writeall(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
#endif

} // namespace

std::string keptconfigpath(const std::string &cachefolder, const std::string &url) {
    // Credentials inside the URL must not shape even the file's name.
    const QString bare = QUrl(QString::fromStdString(url)).adjusted(QUrl::RemoveUserInfo).toString();
    return cachefolder + "/kelmora/config-" + sha256hex(bare.toStdString()).substr(0, 32) + ".kept";
}

Result<Done> keepconfig(const std::string &path, std::string_view text, long long fetched, long long maxage) {
    std::ostringstream out;
    out << magic << "\nfetched " << fetched << "\nmax-age " << maxage << "\nsha256 "
        << coveredsha256(text, fetched, maxage) << "\n\n";
    const std::string head = out.str(); // the text follows as it is
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
#ifndef _WIN32
    // The folder and the file are private from their first moment: the text may hold an API token.
    if (!QDir().mkpath(folder))
        return Result<Done>::fail(keptfailure("cannot make the folder " + folder.toStdString()));
    ::chmod(folder.toLocal8Bit().constData(), 0700);
    const std::string temporary = path + ".new" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result<Done>::fail(keptfailure("cannot write " + temporary + ": " + std::strerror(errno)));
    const bool written = ::fchmod(fd, 0600) == 0 && writeall(fd, head) && writeall(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(written ? errno : error);
        ::unlink(temporary.c_str());
        return Result<Done>::fail(keptfailure("cannot write " + path + ": " + why));
    }
#else
    if (!QDir().mkpath(folder))
        return Result<Done>::fail(keptfailure("cannot make the folder " + folder.toStdString()));
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(head.data(), static_cast<qint64>(head.size())) < 0 ||
        file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.commit())
        return Result<Done>::fail(keptfailure("cannot write " + path + ": " + file.errorString().toStdString()));
#endif
    return Result<Done>::ok({});
}

void forgetconfig(const std::string &path) { QFile::remove(QString::fromStdString(path)); }

Result<KeptConfig> readkeptconfig(const std::string &path, long long now) {
    // Only a regular file is read: a FIFO left in its place would hold the start for ever.
    LocalFile file = readlocalfile(path, maxkeptbytes);
    if (file.problem == LocalFile::Problem::Missing)
        return Result<KeptConfig>::fail(keptfailure("no configuration is kept"));
    if (!file)
        return Result<KeptConfig>::fail(keptfailure("the kept configuration cannot be read"));
    // The five header lines are read in place; the text after them is the file's own bytes, not a copy.
    std::string &bytes = file.bytes;
    std::string lines[5];
    std::size_t at = 0;
    bool header = true;
    for (std::string &line : lines) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) {
            header = false;
            break;
        }
        line.assign(bytes, at, end - at);
        at = end + 1;
    }
    KeptConfig k;
    header = header && lines[0] == magic && lines[4].empty() &&
             std::sscanf(lines[1].c_str(), "fetched %lld", &k.fetched) == 1 &&
             std::sscanf(lines[2].c_str(), "max-age %lld", &k.maxage) == 1 && lines[3].rfind("sha256 ", 0) == 0;
    if (!header)
        return Result<KeptConfig>::fail(keptfailure("the kept configuration is damaged"));
    const std::string sum = lines[3].substr(7);
    bytes.erase(0, at);
    k.text = std::move(bytes);
    if (coveredsha256(k.text, k.fetched, k.maxage) != sum)
        return Result<KeptConfig>::fail(keptfailure("the kept configuration is damaged (its checksum does not match)"));
    if (k.maxage <= 0 || now - k.fetched > k.maxage)
        return Result<KeptConfig>::fail(
            keptfailure("the kept configuration from " + localminute(k.fetched) + " is older than its maximum age"));
    if (k.fetched - now > futureslack)
        return Result<KeptConfig>::fail(
            keptfailure("the kept configuration is dated " + localminute(k.fetched) + ", in the future"));
    return Result<KeptConfig>::ok(std::move(k));
}

std::string localminute(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

} // namespace kelmora
