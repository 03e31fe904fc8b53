// A TCP relay on loopback that delays each direction by the same time, so
// that a benchmark sees a network path with a round-trip time of twice that:
//
//   delay_relay LISTEN_ADDRESS LISTEN_PORT TARGET_ADDRESS TARGET_PORT DELAY_MS
//
// Every accepted connection gets its own connection to the target; bytes are
// forwarded in the order read, each chunk DELAY_MS after it was read, so the
// delay does not add up over a stream. A client's connect() returns at once
// on loopback, where on the real path it takes one round trip: so the bytes
// a client sends before one round trip has passed since its connect are
// held until then, as if they had left after the handshake. Prints "ready"
// once it listens; runs until it is killed. Only for benchmarks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the end of the stream
};

// One direction: a reader that stamps what it reads, a writer that sends it
// when it is due.
class Direction {
  public:
    Direction(int from, int to, Clock::duration delay, Clock::time_point earliest)
        : from_(from), to_(to), delay_(delay), earliest_(earliest) {}

    void read_all() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(from_, buffer, sizeof buffer, 0);
            Clock::time_point due = Clock::now();
            if (due < earliest_)
                due = earliest_;
            push(Chunk{due + delay_,
                       n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string()});
            if (n <= 0)
                return;
        }
    }

    void write_all() {
        for (;;) {
            Chunk chunk = pop();
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                shutdown(to_, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t n =
                    send(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    shutdown(from_, SHUT_RDWR);  // ends the reader too
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
    }

  private:
    void push(Chunk chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(chunk));
        ready_.notify_one();
    }
    Chunk pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        Chunk chunk = std::move(queue_.front());
        queue_.pop_front();
        return chunk;
    }

    const int from_;
    const int to_;
    const Clock::duration delay_;
    const Clock::time_point earliest_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
};

// Both sockets of one relayed connection, closed when the last of its four
// threads is done.
struct Link {
    Link(int c, int s) : client(c), server(s) {}
    ~Link() {
        close(client);
        close(server);
    }
    const int client;
    const int server;
};

sockaddr_in address_of(const char* host, const char* port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    if (inet_pton(AF_INET, host, &address.sin_addr) != 1) {
        std::fprintf(stderr, "delay_relay: %s is no IPv4 address\n", host);
        std::exit(2);
    }
    return address;
}

void no_delay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void relay(int client, const sockaddr_in& target, Clock::duration delay) {
    const Clock::time_point accepted = Clock::now();
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }
    no_delay(client);
    no_delay(server);
    auto link = std::make_shared<Link>(client, server);
    auto up = std::make_shared<Direction>(client, server, delay, accepted + 2 * delay);
    auto down = std::make_shared<Direction>(server, client, delay, accepted);
    for (const auto& direction : {up, down}) {
        std::thread([link, direction] { direction->read_all(); }).detach();
        std::thread([link, direction] { direction->write_all(); }).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: delay_relay LISTEN_ADDRESS LISTEN_PORT TARGET_ADDRESS TARGET_PORT "
                     "DELAY_MS\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const sockaddr_in listen_address = address_of(argv[1], argv[2]);
    const sockaddr_in target = address_of(argv[3], argv[4]);
    const Clock::duration delay = std::chrono::milliseconds(std::atoi(argv[5]));
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&listen_address), sizeof listen_address) !=
            0 ||
        listen(listener, 128) != 0) {
        std::perror("delay_relay: listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0)
            relay(client, target, delay);
    }
}
