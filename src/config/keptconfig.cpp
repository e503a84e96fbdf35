#include "config/keptconfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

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
// A copy that another user can change is no copy of what the server served: its checksum covers public fields
// only, so anyone who can write there can forge one. The folder and the file are judged by what was opened.
Failure unsafe(const std::string &why) {
    Failure f = keptfailure(why);
    f.cause = "Unsafe";
    return f;
}

std::optional<Failure> judge(const struct stat &st, const std::string &what) {
    if (st.st_uid != ::geteuid())
        return unsafe(what + " belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return unsafe(what + " can be written by other users");
    return std::nullopt;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The copy's folder, opened without following a link and judged; its failure's cause is "Unsafe" when it is not
// this user's own or others can write it, else the folder is missing or cannot be opened.
Result<int> openfolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Result<int>::fail(keptfailure("no configuration is kept"));
        if (errno == ELOOP || errno == ENOTDIR)
            return Result<int>::fail(unsafe("the folder " + folder + " is not a folder of its own (a link or a file)"));
        return Result<int>::fail(keptfailure("cannot open the folder " + folder + ": " + std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Result<int>::fail(keptfailure("cannot open the folder " + folder));
    }
    if (auto bad = judge(st, "the folder " + folder)) {
        ::close(fd);
        return Result<int>::fail(*bad);
    }
    return Result<int>::ok(fd);
}

std::string leafname(const std::string &path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string foldername(const std::string &path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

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

std::string keptconfigpath(const std::string &cachefolder, const std::string &url, const std::string &user) {
    // Credentials inside the URL must not shape even the file's name; the user name does, apart, so that a copy
    // kept for one set of credentials is never read for another. Without one the name is as it always was.
    const QString bare = QUrl(QString::fromStdString(url)).adjusted(QUrl::RemoveUserInfo).toString();
    std::string keyed = bare.toStdString();
    if (!user.empty())
        keyed += "\nuser " + user;
    return cachefolder + "/kelmora/config-" + sha256hex(keyed).substr(0, 32) + ".kept";
}

std::string downloaduser(const ConfigRequest &request) {
    if (request.username && !request.username->empty() && request.password && !request.password->empty())
        return *request.username;
    return request.location ? QUrl(QString::fromStdString(*request.location)).userName().toStdString() : std::string();
}

Result<Done> keepconfig(const std::string &path, std::string_view text, long long fetched, long long maxage) {
    std::ostringstream out;
    out << magic << "\nfetched " << fetched << "\nmax-age " << maxage << "\nsha256 "
        << coveredsha256(text, fetched, maxage) << "\n\n";
    const std::string head = out.str(); // the text follows as it is
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
#ifndef _WIN32
    // The folder and the file are private from their first moment: the text may hold an API token.
    const std::string where = folder.toStdString();
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
        return Result<Done>::fail(keptfailure("cannot make the folder " + where));
    if (::mkdir(where.c_str(), 0700) != 0 && errno != EEXIST)
        return Result<Done>::fail(keptfailure("cannot make the folder " + where + ": " + std::strerror(errno)));
    auto opened = openfolder(where);
    if (!opened)
        return Result<Done>::fail(opened.failure);
    const Fd dir(*opened);
    // Our own folder that others may read (an old umask) is made private; one that others may write is refused.
    ::fchmod(dir.fd, 0700);
    const std::string name = leafname(path);
    const std::string temporary = name + ".new" + std::to_string(::getpid());
    ::unlinkat(dir.fd, temporary.c_str(), 0); // left by an earlier run with the same process id
    const int fd = ::openat(dir.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result<Done>::fail(keptfailure("cannot write " + where + "/" + temporary + ": " + std::strerror(errno)));
    const bool written = ::fchmod(fd, 0600) == 0 && writeall(fd, head) && writeall(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written || ::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        const std::string why = std::strerror(written ? errno : error);
        ::unlinkat(dir.fd, temporary.c_str(), 0);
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

void forgetconfig(const std::string &path) {
#ifndef _WIN32
    // Only in a folder that is safely ours: in any other, nothing of ours is there to remove.
    auto opened = openfolder(foldername(path));
    if (!opened)
        return;
    const Fd dir(*opened);
    ::unlinkat(dir.fd, leafname(path).c_str(), 0);
#else
    QFile::remove(QString::fromStdString(path));
#endif
}

Result<KeptConfig> readkeptconfig(const std::string &path, long long now) {
#ifndef _WIN32
    auto opened = openfolder(foldername(path));
    if (!opened)
        return Result<KeptConfig>::fail(opened.failure);
    const Fd dir(*opened);
    // Only a regular file is read, opened without blocking: a FIFO left in its place would hold the start for ever.
    const Fd copy(::openat(dir.fd, leafname(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (copy.fd < 0)
        return Result<KeptConfig>::fail(errno == ENOENT ? keptfailure("no configuration is kept")
                                        : errno == ELOOP
                                            ? unsafe("the kept configuration " + path + " is a link")
                                            : keptfailure("the kept configuration cannot be read"));
    struct stat st {};
    if (::fstat(copy.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Result<KeptConfig>::fail(keptfailure("the kept configuration cannot be read"));
    if (auto bad = judge(st, "the kept configuration " + path))
        return Result<KeptConfig>::fail(*bad);
    LocalFile file = readopenfile(copy.fd, maxkeptbytes);
    if (file.problem == LocalFile::Problem::TooLarge)
        return Result<KeptConfig>::fail(keptfailure("the kept configuration is damaged (too large)"));
    if (!file)
        return Result<KeptConfig>::fail(keptfailure("the kept configuration cannot be read"));
#else
    LocalFile file = readlocalfile(path, maxkeptbytes);
    if (file.problem == LocalFile::Problem::Missing)
        return Result<KeptConfig>::fail(keptfailure("no configuration is kept"));
    if (!file)
        return Result<KeptConfig>::fail(keptfailure("the kept configuration cannot be read"));
#endif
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
