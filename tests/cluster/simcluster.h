#pragma once

// A small simulated cluster shared by the client and login tests.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cluster/client.h"
#include "pvesim/pvesim.h"
#include "testsupport.h"

namespace kelmora::test {

// Also puts back the time limits a test shortened, even when it stopped early.
class ClusterTest : public Fresh {
  protected:
    void TearDown() override {
        defaultlimits() = Limits{};
        Fresh::TearDown();
    }
};

inline const std::string totpsecret = "JBSWY3DPEHPK3PXP";
inline const std::string tokensecret = "0b9c53a4-1f0e-4f0e-9a39-6a1f2c0d7e11";

// Two nodes, a virtual machine and a container, a password user, a user with a one-time code and an API token.
// The 401 delay is cut short so that rejections stay fast.
inline pvesim::Scenario smallcluster(const std::string &version = "8") {
    pvesim::Scenario sc;
    sc.version = version;
    sc.authdelay = 0.02;
    pvesim::Node n1, n2;
    n1.name = "pve1", n2.name = "pve2";
    sc.nodes = {n1, n2};
    pvesim::Guest vm, ct;
    vm.vmid = 100, vm.name = "desk100", vm.node = "pve1", vm.type = "qemu";
    ct.vmid = 101, ct.name = "desk101", ct.node = "pve2", ct.type = "lxc";
    sc.guests = {vm, ct};
    pvesim::User alice, bob, kiosk;
    alice.userid = "alice@pve", alice.password = "alice-pw";
    bob.userid = "bob@pve", bob.password = "bob-pw", bob.totp = totpsecret;
    kiosk.userid = "kiosk@pve", kiosk.password = "kiosk-pw";
    sc.users = {alice, bob, kiosk};
    pvesim::Token token;
    token.tokenid = "kiosk@pve!desk", token.secret = tokensecret;
    sc.tokens = {token};
    return sc;
}

// A simulator listening on a loopback port for the length of a test.
struct SimHost {
    explicit SimHost(pvesim::Scenario sc) : sim(std::move(sc)) {
        port = sim.start();
        EXPECT_GT(port, 0) << sim.error();
    }
    pvesim::Simulator sim;
    int port = -1;
};

// A unix time both the simulator and the one-time codes read, so that a test picks the 30 s step it needs.
struct UnixTime {
    std::shared_ptr<std::atomic<double>> t = std::make_shared<std::atomic<double>>(1.75e9);
    void use(pvesim::Scenario &sc) const {
        auto p = t;
        sc.now = [p] { return p->load(); };
    }
    std::string code() const { return pvesim::totpcode(totpsecret, static_cast<long long>(t->load())); }
    void advance(double s) const { *t = t->load() + s; }
};

inline Credentials password(const std::string &pw) {
    Credentials c;
    c.form = Credentials::Form::Password;
    c.password = pw;
    return c;
}

inline Credentials withcode(const std::string &pw, const std::string &code) {
    Credentials c;
    c.form = Credentials::Form::PasswordOtp;
    c.password = pw;
    c.otp = code;
    return c;
}

inline Credentials token(const std::string &name, const std::string &value) {
    Credentials c;
    c.form = Credentials::Form::Token;
    c.tokenname = name;
    c.tokenvalue = value;
    return c;
}

// A loopback port on which nothing listens (bound, then released).
inline int deadport() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A loopback port whose kernel completes the TCP handshake but where no one ever speaks.
struct SilentPort {
    SilentPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentPort() { ::close(fd); }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    int fd = -1;
    int port = 0;
};

// A loopback port that takes no connection at all, like a switched-off host: it listens with a backlog of 0
// and one connection fills its accept queue, so the kernel drops every further handshake. Any address of
// 127.0.0.0/8 serves, so that a pool can hold many such hosts under names of their own.
struct DroppingPort {
    explicit DroppingPort(const std::string &address = "127.0.0.1") {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &a.sin_addr), 1) << address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << address;
        ::listen(fd, 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~DroppingPort() {
        ::close(filler);
        ::close(fd);
    }
    DroppingPort(const DroppingPort &) = delete;
    DroppingPort &operator=(const DroppingPort &) = delete;
    int fd = -1, filler = -1;
    int port = 0;
};

// The simulator's log entries of one method and path.
inline std::vector<pvesim::Logged> requeststo(const pvesim::Simulator &sim, const std::string &method,
                                              const std::string &path) {
    std::vector<pvesim::Logged> out;
    for (auto &l : sim.log())
        if (l.method == method && l.path == path)
            out.push_back(l);
    return out;
}

} // namespace kelmora::test
