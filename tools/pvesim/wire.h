#pragma once

// The simulator's own HTTP/1.1 server core over plain TCP or TLS: one thread per connection, free reason
// phrases, and the means to drop or stall a connection (what a stock server library cannot do).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace pvesim::wire {

struct Request {
    std::string method, target, protocol;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string &name) const; // case-insensitive; empty when absent
    bool has(const std::string &name) const;
};

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;
    std::size_t cutat = std::string::npos; // send only this many bytes of the body (Content-Length stays whole)
};

class Listener;

// One accepted connection.
class Conn {
  public:
    enum class Read { Ok, Closed, Bad, TooLarge, Chunked };
    Conn(Listener &owner, int fd, SSL *ssl) : owner_(owner), fd_(fd), ssl_(ssl) {}
    Read readrequest(Request &request); // next request; Closed at end of stream or time-out
    bool write(const Response &response);
    bool writeraw(const std::string &bytes);
    int recvraw(char *buffer, int size); // one read; <= 0 at the end
    std::string takebuffered();          // bytes read past the last request
    void stall();                        // wait until the peer leaves or the server stops
    int fd() const { return fd_; }
    Listener &owner() { return owner_; }

  private:
    Listener &owner_;
    int fd_;
    SSL *ssl_;
    std::string buffer_;
};

class Listener {
  public:
    using Handler = std::function<void(Conn &)>;
    ~Listener();
    // Binds 127.0.0.1:port (0: any free port). ctx null: plain TCP.
    bool open(int port, std::string &error);
    void run(SSL_CTX *ctx, double idleseconds, Handler handler);
    void stop();
    int port() const { return port_; }
    long accepted() const { return accepted_; }
    bool stopping() const { return stopping_; }
    int wakefd() const { return wake_[0]; } // readable once the server stops
    // Sleeps, returning early (false) when the server stops.
    bool sleep(double seconds);

  private:
    struct Slot {
        std::thread thread;
        int fd = -1;
        bool done = false;
    };
    void acceptloop();
    void serve(std::shared_ptr<Slot> slot);
    void reap(bool all);

    int listenfd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    SSL_CTX *ctx_ = nullptr;
    double idle_ = 60;
    Handler handler_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> accepted_{0};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

// Blocks SIGPIPE in the calling thread so a vanished peer gives EPIPE instead of ending the process.
void blocksigpipe();

// Percent-decodes; '+' stays unless plus is true (form values).
std::string decode(const std::string &text, bool plus = false);

} // namespace pvesim::wire
