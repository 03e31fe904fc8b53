// The idle handles live in one short list per pool, searched under a mutex
// that is held only to take or return an entry; closing a handle (which may
// write a TLS close alert) happens outside it. A fork() bumps a generation
// number, and the first use in the child replaces the parent's list with an
// empty one, leaving the parent's handles alone except for their sockets.
#include "platform/connection_pool_curl.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/secret.h"

namespace qlgate::net {
namespace {

using Clock = std::chrono::steady_clock;

// Bumped in the child of every fork(): what was made before belongs to the
// parent.
std::atomic<unsigned> g_fork_generation{0};

void count_fork() {
    g_fork_generation.fetch_add(1, std::memory_order_relaxed);
}

unsigned fork_generation() {
    static const bool registered = pthread_atfork(nullptr, nullptr, count_fork) == 0;
    (void)registered;
    return g_fork_generation.load(std::memory_order_relaxed);
}

curl_socket_t socket_of(CURL* easy) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return CURL_SOCKET_BAD;
    return socket;
}

// A connection's socket, and what tells it from another descriptor that
// later gets its number.
struct KeptSocket {
    curl_socket_t fd = CURL_SOCKET_BAD;
    dev_t device = 0;
    ino_t inode = 0;
};

KeptSocket identify(curl_socket_t fd) {
    KeptSocket kept;
    struct stat info;
    if (fd != CURL_SOCKET_BAD && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) {
        kept.fd = fd;
        kept.device = info.st_dev;
        kept.inode = info.st_ino;
    }
    return kept;
}

// A handle of the parent, in the child: its memory is left as it is, and its
// connection's socket is closed in this process only, unless the child has
// closed that number and opened something else under it (as a daemon does
// before it starts its work).
void abandon(const KeptSocket& socket) {
    if (socket.fd == CURL_SOCKET_BAD)
        return;
    const KeptSocket now = identify(socket.fd);
    if (now.fd == socket.fd && now.device == socket.device && now.inode == socket.inode)
        close(socket.fd);
}

// An idle HTTP connection has nothing to read: a byte waiting, an end of
// stream or an error means that the server closed it or broke it.
bool idle_and_clean(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD)
        return true;  // no connection kept: the next transfer opens one
    pollfd entry{};
    entry.fd = socket;
    entry.events = POLLIN;
    return poll(&entry, 1, 0) == 0;
}

template <typename Text>
void append_field(Text& key, std::string_view field) {
    // Length-prefixed, so that no two routes make the same key.
    const std::size_t length = field.size();
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(field.data(), field.size());
}

// The credentials enter the key as a digest under the process's salt, so
// that the pool keeps no copy of them. None when no digest could be made.
std::optional<std::string> credentials_digest(const std::string& salt, std::string_view username,
                                              std::string_view password) {
    if (username.empty() && password.empty())
        return std::string();  // none: no digest to make (a digest is never empty)
    SecretText input(salt);
    append_field(input, username);
    append_field(input, password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Keys that no other take() makes, for a route that cannot be told apart.
std::atomic<unsigned long long> g_unmatched_keys{0};

struct IdleHandle {
    CURL* easy;
    std::string key;
    Clock::time_point since;
    KeptSocket socket;
    std::thread::id returned_by;
    std::chrono::milliseconds limit;  // how long it may stay idle
};

void cleanup_all(const std::vector<CURL*>& handles) {
    for (CURL* easy : handles)
        curl_easy_cleanup(easy);
}

// The seconds of "timeout=N" in a Keep-Alive header value; -1 when it has none.
long keep_alive_seconds(const char* value) {
    for (const char* at = value; *at != '\0'; ++at) {
        if (strncasecmp(at, "timeout=", 8) != 0 ||
            (at != value && std::isalnum(static_cast<unsigned char>(at[-1])) != 0))
            continue;
        const char* digits = at + 8;
        if (std::isdigit(static_cast<unsigned char>(*digits)) == 0)
            return -1;
        long seconds = 0;
        for (; std::isdigit(static_cast<unsigned char>(*digits)) != 0 && seconds < 1000000;
             ++digits)
            seconds = seconds * 10 + (*digits - '0');
        return seconds;
    }
    return -1;
}

// How long the handle's connection may stay idle: the pool's time-out, or
// less when the server said in its last reply (its first Keep-Alive header,
// timeout=N) that it closes an idle connection after N seconds. The
// connection retires a second before that (half of it, for less than two),
// so that a request rarely meets the server's close on the way.
std::chrono::milliseconds idle_limit(CURL* easy, std::chrono::milliseconds timeout) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Keep-Alive", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
        header == nullptr || header->value == nullptr) {
        return timeout;
    }
    const long seconds = keep_alive_seconds(header->value);
    if (seconds < 0)
        return timeout;
    const std::chrono::milliseconds server(seconds * 1000);
    const std::chrono::milliseconds margin =
        server >= std::chrono::milliseconds(2000) ? std::chrono::milliseconds(1000) : server / 2;
    return std::min(timeout, server - margin);
}

long whole_seconds(std::chrono::milliseconds duration) {
    const long seconds = static_cast<long>((duration.count() + 999) / 1000);
    return seconds > 0 ? seconds : 1;
}

// A descriptor that a child of exec() would keep: a socket without
// close-on-exec.
struct InheritedSocket {
    int fd;
    unsigned long long inode;
    bool operator==(const InheritedSocket& other) const {
        return fd == other.fd && inode == other.inode;
    }
};

// A listing in a fixed array: it allocates nothing, so it cannot fail a call,
// and what a call allocates does not vary with the host's sockets. A host
// with more is left as it is.
struct SocketList {
    static constexpr std::size_t kMost = 256;
    InheritedSocket at[kMost];
    std::size_t count = 0;
    bool holds(const InheritedSocket& socket) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (at[i] == socket)
                return true;
        }
        return false;
    }
};

// Whether /proc says that the descriptor is close-on-exec.
bool close_on_exec(long fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%ld", fd);
    const int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return true;  // gone: nothing to keep
    char text[512];
    const ssize_t length = read(info, text, sizeof text - 1);
    close(info);
    text[length > 0 ? length : 0] = '\0';
    const char* flags = std::strstr(text, "flags:");
    return flags == nullptr || (std::strtoul(flags + 6, nullptr, 8) & O_CLOEXEC) != 0;
}

// The sockets of the process without close-on-exec, from /proc alone: the
// descriptors of other threads are looked at, never used.
bool inherited_sockets(SocketList& found) {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return false;
    bool complete = true;
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        char target[64];
        const ssize_t length =
            readlinkat(dirfd(directory), entry->d_name, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) != 1 || close_on_exec(fd))
            continue;
        if (found.count == SocketList::kMost) {
            complete = false;
            break;
        }
        found.at[found.count++] = InheritedSocket{static_cast<int>(fd), inode};
    }
    closedir(directory);
    return complete;
}

bool local_socket(int fd) {
    int domain = 0;
    socklen_t length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

// Our threads open their handles' pairs one at a time, so that each sees
// only its own appear; a fork() leaves the lock free in the child.
std::mutex g_sealing;

void lock_sealing() {
    g_sealing.lock();
}

void unlock_sealing() {
    g_sealing.unlock();
}

}  // namespace

// libcurl opens the pair when a handle's first transfer starts, before it
// looks at the URL: a transfer without one opens it and stops at once. The
// two sockets without close-on-exec that appeared meanwhile, both local, are
// the pair; when another number appeared (a thread of the host opened
// sockets too), none is touched, as none can be told for libcurl's.
void seal_descriptors(CURL* easy) noexcept {
    static const bool registered =
        pthread_atfork(lock_sealing, unlock_sealing, unlock_sealing) == 0;
    (void)registered;
    std::lock_guard<std::mutex> lock(g_sealing);
    SocketList before;
    SocketList after;
    const bool listed = inherited_sockets(before);
    curl_easy_perform(easy);
    if (!listed || !inherited_sockets(after))
        return;
    int added[2];
    std::size_t count = 0;
    for (std::size_t i = 0; i < after.count; ++i) {
        if (!before.holds(after.at[i]) && count++ < 2)
            added[count - 1] = after.at[i].fd;
    }
    if (count != 2 || !local_socket(added[0]) || !local_socket(added[1]))
        return;
    for (int fd : added)
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

struct ConnectionPool::State {
    explicit State(unsigned g) : generation(g) {}
    const unsigned generation;
    std::mutex mutex;
    std::vector<IdleHandle> idle;  // oldest first
};

ConnectionPool::ConnectionPool(PoolLimits limits)
    : limits_(limits), state_(new State(fork_generation())) {
    unsigned char salt[32];
    if (RAND_bytes(salt, sizeof salt) == 1)
        salt_.assign(reinterpret_cast<const char*>(salt), sizeof salt);
}

ConnectionPool::~ConnectionPool() {
    State* state = state_.load();
    if (state->generation != fork_generation()) {
        for (const IdleHandle& entry : state->idle)
            abandon(entry.socket);
        return;  // the parent's list and its mutex stay as they are
    }
    for (const IdleHandle& entry : state->idle)
        curl_easy_cleanup(entry.easy);
    delete state;
}

ConnectionPool& ConnectionPool::process() {
    static ConnectionPool* pool = new ConnectionPool();
    return *pool;
}

ConnectionPool::State& ConnectionPool::current_state() {
    State* state = state_.load(std::memory_order_acquire);
    const unsigned generation = fork_generation();
    if (state->generation == generation)
        return *state;
    auto* fresh = new State(generation);
    if (!state_.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        return *state;
    }
    // Only this thread sees the parent's list now; its mutex may have been
    // held by a thread that does not exist here.
    for (const IdleHandle& entry : state->idle)
        abandon(entry.socket);
    return *fresh;
}

namespace {

std::string route_key(const ConnectionRoute& route, const std::string& salt) {
    std::string key;
    key.reserve(128 + route.host.size() + route.proxy.size() + route.trust.size());
    append_field(key, route.scheme);
    append_field(key, route.host);
    append_field(key,
                 std::string_view(reinterpret_cast<const char*>(&route.port), sizeof route.port));
    append_field(key, route.proxy);
    // Credentials that could not be digested make a key of their own, so that
    // their connection serves no other credentials.
    const std::optional<std::string> digest =
        credentials_digest(salt, route.proxy_username, route.proxy_password);
    if (digest) {
        append_field(key, *digest);
    } else {
        const unsigned long long unique = ++g_unmatched_keys;
        key += '!';
        key.append(reinterpret_cast<const char*>(&unique), sizeof unique);
    }
    append_field(key, route.verify_peer ? "1" : "0");
    append_field(key, std::string_view(reinterpret_cast<const char*>(&route.verify_host),
                                       sizeof route.verify_host));
    append_field(key, route.trust);
    return key;
}

// Moves what has waited for its limit or longer from `idle` to `out`.
void take_expired(std::vector<IdleHandle>& idle, Clock::time_point now, std::vector<CURL*>& out) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        if (now - idle[i].since >= idle[i].limit)
            out.push_back(idle[i].easy);
        else if (kept++ != i)
            idle[kept - 1] = std::move(idle[i]);
    }
    idle.resize(kept, IdleHandle{nullptr, {}, {}, {}, {}, {}});
}

}  // namespace

ConnectionPool::Lease ConnectionPool::take(const ConnectionRoute& route) {
    Lease lease;
    lease.pool_ = this;
    lease.key_ = route_key(route, salt_);
    lease.with_credentials_ = !route.proxy_username.empty() || !route.proxy_password.empty();
    std::vector<CURL*> expired;
    IdleHandle found{nullptr, {}, {}, {}, {}, {}};
    {
        State& state = current_state();
        lease.generation_ = state.generation;
        std::lock_guard<std::mutex> lock(state.mutex);
        take_expired(state.idle, Clock::now(), expired);
        // The handle this thread gave back last, or else the most recently
        // returned one: a connection that keeps to one thread keeps the
        // server's side of it and its wake-ups on the same CPUs, where one
        // handed from thread to thread had the scheduler move both about.
        const std::thread::id self = std::this_thread::get_id();
        auto chosen = state.idle.rend();
        for (auto it = state.idle.rbegin(); it != state.idle.rend(); ++it) {
            if (it->key != lease.key_)
                continue;
            if (chosen == state.idle.rend())
                chosen = it;
            if (it->returned_by == self) {
                chosen = it;
                break;
            }
        }
        if (chosen != state.idle.rend()) {
            found = std::move(*chosen);
            state.idle.erase(std::next(chosen).base());
        }
    }
    cleanup_all(expired);

    lease.reused_ = found.easy != nullptr;
    lease.easy_ = lease.reused_ ? found.easy : curl_easy_init();
    if (lease.easy_ == nullptr)
        return lease;
    if (!lease.reused_)
        seal_descriptors(lease.easy_);
    // One connection per handle, never kept longer than the pool keeps it.
    curl_easy_setopt(lease.easy_, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(lease.easy_, CURLOPT_MAXAGE_CONN, whole_seconds(limits_.idle_timeout));
    // A closed or broken idle connection is replaced before anything is
    // written to it; the handle's TLS session is resumed on the new one.
    if (lease.reused_ && !idle_and_clean(found.socket.fd))
        curl_easy_setopt(lease.easy_, CURLOPT_FRESH_CONNECT, 1L);
    return lease;
}

void ConnectionPool::give_back(CURL* easy, std::string key, unsigned generation) noexcept {
    const KeptSocket socket = identify(socket_of(easy));
    const std::chrono::milliseconds limit = idle_limit(easy, limits_.idle_timeout);
    // The request's options go (the proxy credentials among them); the
    // connection and the TLS session cache stay.
    curl_easy_reset(easy);
    std::vector<CURL*> closing;
    try {
        State& state = current_state();
        if (state.generation != generation) {
            abandon(socket);  // taken before a fork(): the parent's
            return;
        }
        // The list never holds more than the total cap, so at most all of
        // it and the handle given back leave it.
        closing.reserve(limits_.total + 1);
        std::lock_guard<std::mutex> lock(state.mutex);
        const Clock::time_point now = Clock::now();
        take_expired(state.idle, now, closing);
        state.idle.push_back(
            IdleHandle{easy, std::move(key), now, socket, std::this_thread::get_id(), limit});
        easy = nullptr;  // the list holds it now
        // Over a cap: the oldest of the route, then the oldest of all, go.
        const std::string& added = state.idle.back().key;
        std::size_t of_route = 0;
        for (const IdleHandle& entry : state.idle)
            of_route += entry.key == added ? 1 : 0;
        for (auto it = state.idle.begin(); of_route > limits_.per_route;) {
            if (it->key == added) {
                closing.push_back(it->easy);
                it = state.idle.erase(it);
                --of_route;
            } else {
                ++it;
            }
        }
        while (state.idle.size() > limits_.total) {
            closing.push_back(state.idle.front().easy);
            state.idle.erase(state.idle.begin());
        }
    } catch (...) {
        // No memory to keep it: the handle is closed instead (the room for
        // `closing` was taken first, so nothing else is lost); one of the
        // parent's, in a child that found no memory for its own list, only
        // loses its socket.
        if (easy != nullptr && generation != fork_generation())
            abandon(socket);
        else if (easy != nullptr)
            curl_easy_cleanup(easy);
    }
    cleanup_all(closing);
}

std::size_t ConnectionPool::idle_count() const {
    State& state = const_cast<ConnectionPool*>(this)->current_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.idle.size();
}

void ConnectionPool::close_idle() {
    std::vector<CURL*> closing;
    {
        State& state = current_state();
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const IdleHandle& entry : state.idle)
            closing.push_back(entry.easy);
        state.idle.clear();
    }
    cleanup_all(closing);
}

ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      easy_(std::exchange(other.easy_, nullptr)),
      key_(std::move(other.key_)),
      generation_(other.generation_),
      reused_(other.reused_),
      complete_(other.complete_),
      with_credentials_(other.with_credentials_) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::exchange(other.pool_, nullptr);
        easy_ = std::exchange(other.easy_, nullptr);
        key_ = std::move(other.key_);
        generation_ = other.generation_;
        reused_ = other.reused_;
        complete_ = other.complete_;
        with_credentials_ = other.with_credentials_;
    }
    return *this;
}

ConnectionPool::Lease::~Lease() {
    release();
}

void ConnectionPool::Lease::release() {
    CURL* easy = std::exchange(easy_, nullptr);
    if (easy == nullptr)
        return;
    if (generation_ != fork_generation())
        abandon(identify(socket_of(easy)));
    else if (complete_ && !with_credentials_)
        pool_->give_back(easy, std::move(key_), generation_);
    else
        curl_easy_cleanup(easy);
}

}  // namespace qlgate::net
