#pragma once
// A fault-injecting proxy on 127.0.0.1 in front of the document-store emulator: each request takes
// the next scripted fault (forwarding when none is left), so a test can see statuses the emulator
// never gives, stalls and dropped connections.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::fakes {

struct ProxyFault {
    enum class Kind { Forward, Status, StallBeforeHeaders, StallInBody, Drop, DropInBody };
    Kind kind = Kind::Forward;
    int status = 200;
    std::string body;

    static ProxyFault answer(int status, std::string body) { return {Kind::Status, status, std::move(body)}; }
    static ProxyFault of(Kind kind) { return {kind, 200, {}}; }
};

class FirestoreProxy {
public:
    // `upstream` is "host:port" of the emulator.
    explicit FirestoreProxy(std::string upstream);
    ~FirestoreProxy();
    FirestoreProxy(const FirestoreProxy&) = delete;
    FirestoreProxy& operator=(const FirestoreProxy&) = delete;

    // "http://127.0.0.1:PORT"
    [[nodiscard]] std::string base_url() const;
    void script(ProxyFault fault);
    // Lets every stalled answer end (its connection is closed).
    void release_stalls();
    // "METHOD target" of every request received, in order.
    [[nodiscard]] std::vector<std::string> requests() const;

private:
    void accept_loop();
    void serve(int sock);
    ProxyFault next_fault();
    void hold();

    std::string upstream_;
    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    bool stopping_ = false;
    std::deque<ProxyFault> faults_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace qm::fakes
