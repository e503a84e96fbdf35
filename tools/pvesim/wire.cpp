/*
 * Listens on loopback and hands connections to a caller-supplied handler. After open and run, the
 * accept thread starts a serving thread per connection, which sets time limits, does the TLS
 * handshake if a context was given, and passes the handler a Conn. That Conn parses requests out
 * of buffer_, which carries surplus bytes from one read to the next, and sends replies or raw
 * bytes. Shutdown rests on the stopping flag, a wake pipe for pollers, a condition variable for
 * sleepers and socket shutdown for blocked reads; m_ guards the slot list, so threads must be
 * joined without holding it unless they are already done.
 */
#include "pvesim/wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace pvesim::wire {

namespace {

constexpr std::size_t maxhead = 64 * 1024;
constexpr std::size_t maxbody = 64 * 1024;

// The size test must come first, because std::equal reads as many characters from b as a has. The
// unsigned char casts matter since tolower is undefined for negative values.
bool iequal(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string &text) {
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    std::size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// Splits fractional seconds: 1.5 gives tv_sec 1 and tv_usec 500000. Zero would mean no time limit
// at all.
void settimeout(int fd, double seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

} // namespace

void blocksigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Output is not scanned again, so with plus set "a%2Bb+c" becomes "a+b c". An incomplete or
// non-hex escape such as "%4" or "%zz" is copied through unchanged.
std::string decode(const std::string &text, bool plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == '+' && plus) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The first match wins when a header is repeated. An empty value looks the same as a missing
// header here; has() tells them apart.
std::string Request::header(const std::string &name) const {
    for (const auto &[key, value] : headers)
        if (iequal(key, name))
            return value;
    return {};
}

bool Request::has(const std::string &name) const {
    for (const auto &[key, value] : headers)
        if (iequal(key, name))
            return true;
    return false;
}

// Drains buffer_ before touching the socket, so bytes that arrived along with a request keep their
// order. With 10 bytes buffered and size 4 it returns 4 and leaves 6.
int Conn::recvraw(char *buffer, int size) {
    if (!buffer_.empty()) {
        int n = static_cast<int>(std::min<std::size_t>(buffer_.size(), static_cast<std::size_t>(size)));
        std::memcpy(buffer, buffer_.data(), static_cast<std::size_t>(n));
        buffer_.erase(0, static_cast<std::size_t>(n));
        return n;
    }
    if (ssl_)
        return SSL_read(ssl_, buffer, size);
    ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(size), 0);
    return static_cast<int>(n);
}

std::string Conn::takebuffered() { return std::exchange(buffer_, {}); }

Conn::Read Conn::readrequest(Request &request) {
    request = Request();
    char chunk[16384];
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        // Tested before reading, so buffer_ may pass the limit by up to one chunk: at exactly
        // 65536 bytes another 16384 can still be added.
        if (buffer_.size() > maxhead)
            return Read::TooLarge;
        int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
        // End of stream, time-out and error are treated alike: with nothing buffered the peer left
        // between requests, otherwise the head was cut short.
        if (n <= 0)
            return buffer_.empty() ? Read::Closed : Read::Bad;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);

    std::size_t lineend = head.find("\r\n");
    std::string line = head.substr(0, lineend);
    // Splits at the first and last space: "GET /a HTTP/1.1" has them at 3 and 6, so the target is
    // the 2 characters from 4. Spaces inside a target therefore stay in it, and a line with a
    // single space is Bad.
    std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1)
        return Read::Bad;
    request.method = line.substr(0, s1);
    request.target = line.substr(s1 + 1, s2 - s1 - 1);
    request.protocol = line.substr(s2 + 1);
    if (request.protocol.rfind("HTTP/", 0) != 0)
        return Read::Bad;
    // Without header lines there is no line break in head, so pos starts at its end and the loop
    // is skipped.
    std::size_t pos = lineend == std::string::npos ? head.size() : lineend + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos)
            next = head.size();
        std::string field = head.substr(pos, next - pos);
        std::size_t colon = field.find(':');
        if (colon == std::string::npos)
            return Read::Bad;
        request.headers.emplace_back(trim(field.substr(0, colon)), trim(field.substr(colon + 1)));
        pos = next + 2;
    }
    // The chunked body is not consumed: what has arrived stays in buffer_ for recvraw or
    // takebuffered.
    if (iequal(request.header("Transfer-Encoding"), "chunked"))
        return Read::Chunked;
    std::size_t length = 0;
    std::string lengthtext = request.header("Content-Length");
    if (!lengthtext.empty()) {
        // Nine digits at most keeps stoul from throwing out of range. A longer number is therefore
        // Bad, while 70000 passes here and becomes TooLarge below.
        if (lengthtext.find_first_not_of("0123456789") != std::string::npos || lengthtext.size() > 9)
            return Read::Bad;
        length = std::stoul(lengthtext);
    }
    if (length > maxbody || request.target.size() > 8192)
        return Read::TooLarge;
    // The interim reply goes out only if part of the body is still missing; writeraw stands last
    // so that the other tests decide whether it runs.
    if (length > buffer_.size() && lower(request.header("Expect")) == "100-continue" &&
        !writeraw("HTTP/1.1 100 Continue\r\n\r\n"))
        return Read::Bad;
    while (buffer_.size() < length) {
        int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
        if (n <= 0)
            return Read::Bad;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    // Takes exactly length bytes; anything after them is the start of the next request and stays
    // buffered.
    request.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return Read::Ok;
}

// One call may send only part of the bytes, so it loops until done. MSG_NOSIGNAL covers the plain
// path only; SSL_write has no such flag and relies on SIGPIPE being blocked in the thread.
bool Conn::writeraw(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        int n;
        if (ssl_)
            n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
        else
            n = static_cast<int>(::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Content-Length and Connection are added here, so a handler that also puts them in headers sends
// them twice. The close flag only picks the header; the connection ends when the handler returns.
bool Conn::write(const Response &response) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto &[key, value] : response.headers)
        out += key + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += response.close ? "Connection: close\r\n" : "Connection: Keep-Alive\r\n";
    out += "\r\n";
    // append clamps the count, so the default cutat sends the whole body. With a 100-byte body and
    // cutat 40, the header promises 100 but 40 follow.
    out.append(response.body, 0, response.cutat);
    return writeraw(out);
}

void Conn::stall() {
    while (!owner_.stopping()) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {owner_.wakefd(), POLLIN, 0}};
        pollfd &p = fds[0];
        int r = ::poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR)
            return;
        if (r > 0 && p.revents) {
            if (p.revents & (POLLHUP | POLLERR))
                return;
            char c;
            // Peeking leaves the data in the socket and, under TLS, the session untouched; a
            // result of 0 means the peer closed its side.
            ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return;
            // Unread data makes poll return at once, so without this pause the loop would spin.
            owner_.sleep(0.1); // the peer sent more: keep ignoring it
        }
    }
}

Listener::~Listener() { stop(); }

bool Listener::open(int port, std::string &error) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    listenfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenfd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    setsockopt(listenfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenfd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listenfd_, 128) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(listenfd_);
        listenfd_ = -1;
        return false;
    }
    socklen_t length = sizeof addr;
    ::getsockname(listenfd_, reinterpret_cast<sockaddr *>(&addr), &length);
    // Read back from the socket because port 0 lets the system choose the number.
    port_ = ntohs(addr.sin_port);
    return true;
}

// Call once, after open succeeds. These fields are set before the thread starts and only read
// afterwards, so they need no lock. Connection threads call the handler concurrently, and ctx must
// outlive them.
void Listener::run(SSL_CTX *ctx, double idleseconds, Handler handler) {
    ctx_ = ctx;
    idle_ = idleseconds;
    handler_ = std::move(handler);
    acceptor_ = std::thread([this] { acceptloop(); });
}

void Listener::acceptloop() {
    blocksigpipe();
    while (!stopping_) {
        pollfd fds[2] = {{listenfd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, 1000);
        if (r <= 0 || stopping_)
            continue;
        // One thread per connection: idle keep-alive clients can never starve new ones of a worker.
        int fd = ::accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before the TLS handshake, so failed handshakes are included.
        ++accepted_;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto slot = std::make_shared<Slot>();
        slot->fd = fd;
        std::lock_guard lock(m_);
        if (stopping_) {
            ::close(fd);
            break;
        }
        // Joining under m_ cannot deadlock here: a slot is marked done under the same lock, as its
        // thread's last step.
        reap(false);
        slot->thread = std::thread([this, slot] { serve(slot); });
        slots_.push_back(slot);
    }
}

void Listener::serve(std::shared_ptr<Slot> slot) {
    blocksigpipe();
    int fd = slot->fd;
    // The receive time limit doubles as the keep-alive idle limit: an idle client is let go, not waited for.
    settimeout(fd, idle_);
    SSL *ssl = nullptr;
    bool ok = true;
    if (ctx_) {
        // The time limits are already set, so a client that stalls in the handshake is dropped
        // too.
        ssl = SSL_new(ctx_);
        ok = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    }
    if (ok) {
        Conn conn(*this, fd, ssl);
        handler_(conn);
    }
    if (ssl)
        SSL_free(ssl); // no close_notify: a dropped connection must look dropped
    // Closing and clearing fd under the lock keeps stop() from shutting down a descriptor number
    // the system has since reused.
    std::lock_guard lock(m_);
    ::close(fd);
    slot->fd = -1;
    slot->done = true;
}

void Listener::reap(bool all) {
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (all || (*it)->done) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = slots_.erase(it);
        } else {
            ++it;
        }
    }
}

// May be repeated, but not from a connection thread, which would have to join itself.
void Listener::stop() {
    {
        std::lock_guard lock(m_);
        if (stopping_ && listenfd_ < 0)
            return;
        stopping_ = true;
        // The byte is never read back, so the pipe stays readable for every poller.
        if (wake_[1] >= 0 && ::write(wake_[1], "x", 1) < 0) {
            // the pollers still see the flag within a second
        }
        for (auto &slot : slots_)
            if (slot->fd >= 0)
                ::shutdown(slot->fd, SHUT_RDWR);
    }
    cv_.notify_all();
    // Once the acceptor is joined no slot can be added, so the list taken below is complete.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::shared_ptr<Slot>> slots;
    {
        std::lock_guard lock(m_);
        // A connection accepted while stopping was shut above or closed by the acceptor.
        for (auto &slot : slots_)
            if (slot->fd >= 0)
                ::shutdown(slot->fd, SHUT_RDWR);
        // Moved out so the joins run unlocked, since serve needs m_ to finish.
        slots.swap(slots_);
    }
    for (auto &slot : slots)
        if (slot->thread.joinable())
            slot->thread.join();
    if (listenfd_ >= 0) {
        ::close(listenfd_);
        listenfd_ = -1;
    }
    for (int &fd : wake_)
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
}

bool Listener::sleep(double seconds) {
    std::unique_lock lock(m_);
    // wait_for returns the predicate's value, so a full wait gives true and a spurious wake-up
    // does not end it.
    return !cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
}

} // namespace pvesim::wire
