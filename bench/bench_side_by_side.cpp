// The library's figures beside their anchors, from one run: the exports
// against bare libcurl on the same loopback servers, and url_encode against
// curl_easy_escape and memcpy. Each pair is measured in interleaved rounds
// and compared by medians. Run by hand or by bench/run.sh, inside a private
// network namespace (it binds 127.0.0.2:443, and qlgate-sim 127.0.0.3:443).
//
//   bench_side_by_side [http] [https] [repeat] [sim] [rtt] [first] [wine] [batch] [encode]
//   (none: all)
#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "interface/qlgate32.h"
#include "platform/internet.h"
#include "requests/send_batch.h"
#include "support/server_util.h"
#include "support/test_ca.h"
#include "transport/protocol.h"
#include "transport/url_encode.h"

// --- heap accounting -----------------------------------------------------
// The program's own malloc family counts the bytes live at once while a
// measurement asks for it, so a call's peak beyond what was live before it
// can be read off; otherwise it only passes calls on, so that the timed
// rounds do not pay for the counting. glibc lets a program replace these;
// the real ones stay reachable under __libc_ names.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void count_in(void* p) {
    if (p == nullptr || !g_counting.load(std::memory_order_relaxed))
        return;
    long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                    static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
void count_out(void* p) {
    if (p != nullptr && g_counting.load(std::memory_order_relaxed))
        g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    count_in(p);
    return p;
}
void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    count_in(p);
    return p;
}
void* realloc(void* old, size_t size) {
    count_out(old);
    void* p = __libc_realloc(old, size);
    if (p == nullptr && old != nullptr && size != 0)
        count_in(old);  // the old block stays
    count_in(p);
    return p;
}
void free(void* p) {
    count_out(p);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    count_in(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kHost[] = "127.0.0.2";
constexpr int kHttpPort = 17512;
constexpr const char kUser[] = "benchuser";
constexpr const char kPassword[] = "benchpass";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- the loopback servers, in a child process ------------------------------
// A child of its own, so the server's threads and memory are not the
// client's: plain HTTP on kHttpPort and HTTPS on 443.
pid_t start_servers(const qlgate::test::TlsFiles& tls) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Bodies are taken as a stream and dropped: a gateway-sized batch is far
    // beyond the server's limit for a form it would keep.
    auto answer = [](const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& read) {
        read([](const char*, size_t) { return true; });
        const bool credits = request.path == qlgate::protocol::kPathCredits;
        response.set_content(credits ? "1234.5" : "0|Batch accepted", "text/plain");
    };
    auto pool = [] { return new httplib::ThreadPool(40); };
    httplib::Server plain;
    httplib::SSLServer secure(tls.cert_file.c_str(), tls.key_file.c_str());
    for (httplib::Server* server : {&plain, static_cast<httplib::Server*>(&secure)}) {
        server->new_task_queue = pool;
        // A reply written in two pieces would otherwise wait for the
        // client's delayed acknowledgement (40 ms) before its second piece.
        server->set_tcp_nodelay(true);
        // A connection kept open serves any number of requests, as a gateway's
        // would for a sender (the server library closes after five otherwise).
        server->set_keep_alive_max_count(1000000);
        server->Post(".*", answer);
    }
    if (!plain.bind_to_port(kHost, kHttpPort) || !secure.bind_to_port(kHost, 443))
        _exit(1);
    // Room for 64 threads that each connect afresh.
    qlgate::test::widen_listen_backlogs();
    std::thread http([&] { plain.listen_after_bind(); });
    secure.listen_after_bind();
    _exit(0);
}

bool wait_for_port(const char* host, int port) {
    for (int i = 0; i < 250; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, host, &address.sin_addr);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// --- bare libcurl: the anchors ---------------------------------------------

size_t keep_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The options of a bare POST, as a program would set them by hand. ca_file
// null: libcurl's own trust store (the system bundle).
void set_bare_post(CURL* easy, const std::string& url, const std::string& body, const char* ca_file,
                   std::string* reply) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply);
    if (ca_file != nullptr)
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file);
}

bool perform_ok(CURL* easy) {
    const CURLcode result = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return result == CURLE_OK && status == 200;
}

// One POST with a fresh easy handle.
bool bare_post(const std::string& url, const std::string& body, const char* ca_file) {
    CURL* easy = curl_easy_init();
    std::string reply;
    set_bare_post(easy, url, body, ca_file, &reply);
    const bool ok = perform_ok(easy);
    curl_easy_cleanup(easy);
    return ok;
}

// One easy handle kept for every POST, and with it its connection and TLS
// session: what libcurl gives a program that reuses its handle.
class ReusedHandle {
  public:
    ReusedHandle(const std::string& url, const std::string& body, const char* ca_file)
        : easy_(curl_easy_init()) {
        set_bare_post(easy_, url, body, ca_file, &reply_);
    }
    ~ReusedHandle() { curl_easy_cleanup(easy_); }
    ReusedHandle(const ReusedHandle&) = delete;
    ReusedHandle& operator=(const ReusedHandle&) = delete;

    bool post() {
        reply_.clear();
        return perform_ok(easy_);
    }

  private:
    CURL* easy_;
    std::string reply_;
};

// --- the library's side ------------------------------------------------------

struct Records {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_RESPONSE response;
    char text[512];

    explicit Records(bool https, const char* host = kHost, int port = kHttpPort) {
        smsapi_initialize_defaults(&network, sizeof network);
        smsapi_initialize_defaults(&account, sizeof account);
        response.buffer = text;
        response.buffer_size = sizeof text;
        smsapi_initialize_defaults(&response, sizeof response);
        account.server_id = QLON_SERVER_CUSTOM;
        std::snprintf(account.custom_host, sizeof account.custom_host, "%s", host);
        std::snprintf(account.username, sizeof account.username, "%s", kUser);
        std::snprintf(account.password, sizeof account.password, "%s", kPassword);
        network.server_port = port;
        network.use_https = https ? 1 : 0;
    }
};

bool library_credits(bool https) {
    Records records(https);
    return smsapi_getcredits(&records.network, &records.account, &records.response) &&
           records.response.result_code == SMSAPI_OK;
}

// --- side by side ------------------------------------------------------------

std::atomic<bool> g_failed{false};

// Seconds per call, process-wide: `threads` threads call `call` until the
// round's time is up.
double per_call(const char* side, int threads, double round_s, const std::function<bool()>& call) {
    std::atomic<long> calls{0};
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(round_s));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            do {
                if (!call() && !g_failed.exchange(true))
                    std::fprintf(stderr, "a call failed (%s)\n", side);
                ++calls;
            } while (Clock::now() < end);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return seconds_since(start) / static_cast<double>(calls.load());
}

// The medians of each side's rounds, and the median of the ratios of rounds
// run one after the other: a machine that slows down or speeds up between
// rounds moves both sides of a ratio alike.
struct Pair {
    double library;
    double anchor;
    double ratio;  // library's time over the anchor's
};

Pair interleaved(int rounds, int threads, double round_s, const std::function<bool()>& library,
                 const std::function<bool()>& anchor) {
    std::vector<double> a;
    std::vector<double> b;
    per_call("library", threads, round_s / 4, library);  // warm both up
    per_call("anchor", threads, round_s / 4, anchor);
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(per_call("library", threads, round_s, library));
        b.push_back(per_call("anchor", threads, round_s, anchor));
        ratios.push_back(a.back() / b.back());
    }
    return {median(a), median(b), median(ratios)};
}

void row(const std::string& what, const std::string& library, const std::string& anchor,
         double ratio, const std::string& goal) {
    std::printf("| %s | %s | %s | %.2fx | %s |\n", what.c_str(), library.c_str(), anchor.c_str(),
                ratio, goal.c_str());
    std::fflush(stdout);
}

std::string ms(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
    return text;
}

std::string rate(double seconds_per_call) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f calls/s", 1 / seconds_per_call);
    return text;
}

std::string credits_body() {
    return std::string("username=") + kUser + "&password=" + kPassword;
}

std::string http_url(const char* host, int port, const char* path) {
    return "http://" + std::string(host) + ":" + std::to_string(port) + path;
}

std::string https_url(const char* host, const char* path) {
    return "https://" + std::string(host) + path;
}

// A handle per thread for the anchor that reuses its connection: made on a
// thread's first call, closed when the thread ends.
std::function<bool()> reused_per_thread(const std::string& url, const std::string& body,
                                        const char* ca_file) {
    return [url, body, ca_file] {
        thread_local std::unique_ptr<ReusedHandle> handle;
        if (!handle)
            handle = std::make_unique<ReusedHandle>(url, body, ca_file);
        return handle->post();
    };
}

void bench_http() {
    const std::string url = http_url(kHost, kHttpPort, qlgate::protocol::kPathCredits);
    const std::string body = credits_body();
    auto anchor = [&] { return bare_post(url, body, nullptr); };
    auto library = [] { return library_credits(false); };
    Pair one = interleaved(9, 1, 0.4, library, anchor);
    row("getcredits HTTP, 1 thread (vs bare libcurl POST, fresh handle)", ms(one.library),
        ms(one.anchor), one.ratio, "<= 1.05x");
    for (int threads : {16, 64}) {
        Pair many = interleaved(7, threads, 0.4, library, anchor);
        row("getcredits HTTP, " + std::to_string(threads) +
                " threads (vs bare libcurl, fresh handle; time per call, process-wide)",
            ms(many.library), ms(many.anchor), many.ratio, "<= 1.05x");
    }
    Pair kept = interleaved(7, 16, 0.4, library, reused_per_thread(url, body, nullptr));
    row("getcredits HTTP, 16 threads (vs bare libcurl, a handle reused per thread)",
        rate(kept.library), rate(kept.anchor), 1 / kept.ratio, ">= 0.95x the rate");
}

// The same route called again and again, against a program that keeps its
// one easy handle (so its connection and TLS session).
void bench_repeat(const std::string& bundle) {
    const std::string body = credits_body();
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    for (bool https : {false, true}) {
        const std::string url = https ? https_url(kHost, qlgate::protocol::kPathCredits)
                                      : http_url(kHost, kHttpPort, qlgate::protocol::kPathCredits);
        ReusedHandle handle(url, body, https ? bundle.c_str() : nullptr);
        auto library = [https] { return library_credits(https); };
        Pair pair = interleaved(21, 1, 0.2, library, [&] { return handle.post(); });
        row(std::string("getcredits ") + (https ? "HTTPS" : "HTTP") +
                ", repeated on one route (vs bare libcurl reusing one handle)",
            ms(pair.library), ms(pair.anchor), pair.ratio, https ? "<= 1.2x" : "<= 1.1x");
    }
}

void bench_https(const std::string& bundle, const std::string& ca_file) {
    const std::string url = https_url(kHost, qlgate::protocol::kPathCredits);
    const std::string body = credits_body();
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);  // a system-sized store
    auto library = [] { return library_credits(true); };
    auto with_bundle = [&] { return bare_post(url, body, bundle.c_str()); };
    auto with_one = [&] { return bare_post(url, body, ca_file.c_str()); };
    Pair system = interleaved(7, 1, 0.6, library, with_bundle);
    row("getcredits HTTPS, 1 thread (vs bare libcurl, system bundle)", ms(system.library),
        ms(system.anchor), 1 / system.ratio, "library >= 8x faster");
    Pair floor = interleaved(7, 1, 0.6, library, with_one);
    row("getcredits HTTPS, 1 thread (vs bare libcurl, one-certificate CA file)", ms(floor.library),
        ms(floor.anchor), floor.ratio, "<= 1.2x");
    for (int threads : {16, 64}) {
        Pair many = interleaved(5, threads, 1.0, library, with_bundle);
        row("getcredits HTTPS, " + std::to_string(threads) +
                " threads (vs bare libcurl, system bundle)",
            rate(many.library), rate(many.anchor), 1 / many.ratio, ">= 40x the rate");
    }
}

// --- the simulator --------------------------------------------------------
// qlgate-sim (built beside this program; its path is compiled in) on
// 127.0.0.3, plain HTTP on kSimHttpPort and HTTPS on 443, against which the
// library's repeated call is set beside the same calls to the servers above.

constexpr const char kSimHost[] = "127.0.0.3";
constexpr int kSimHttpPort = 17514;
#ifdef QLGATE32_SIM_PROGRAM
constexpr const char kSimProgram[] = QLGATE32_SIM_PROGRAM;
#else
constexpr const char kSimProgram[] = "";  // a build without the tools
#endif

pid_t start_simulator(qlgate::test::TestCa& ca) {
    const qlgate::test::TlsFiles tls =
        ca.issue("simulator", {"localhost"}, {kSimHost}, -3600, 24 * 3600);
    const std::string account = std::string(kUser) + ":" + kPassword;
    const std::string port = std::to_string(kSimHttpPort);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(127);
        execl(kSimProgram, kSimProgram, "--quiet", "--listen", kSimHost, "--port", port.c_str(),
              "--tls-port", "443", "--cert", tls.cert_file.c_str(), "--key", tls.key_file.c_str(),
              "--account", account.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void bench_sim(const std::string& bundle, qlgate::test::TestCa& ca) {
    if (*kSimProgram == '\0') {
        std::fprintf(stderr, "sim: this build has no qlgate-sim (QLGATE32_BUILD_TOOLS)\n");
        return;
    }
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    const pid_t sim = start_simulator(ca);
    if (!wait_for_port(kSimHost, kSimHttpPort) || !wait_for_port(kSimHost, 443)) {
        std::fprintf(stderr, "qlgate-sim did not start (%s)\n", kSimProgram);
        g_failed = true;
    } else {
        for (bool https : {false, true}) {
            auto simulator = [https] {
                Records records(https, kSimHost, kSimHttpPort);
                return smsapi_getcredits(&records.network, &records.account, &records.response) &&
                       records.response.result_code == SMSAPI_OK;
            };
            auto own_server = [https] { return library_credits(https); };
            Pair pair = interleaved(21, 1, 0.2, simulator, own_server);
            row(std::string("getcredits ") + (https ? "HTTPS" : "HTTP") +
                    ", repeated on one route, against qlgate-sim (vs the same calls against "
                    "the benchmark's server)",
                ms(pair.library), ms(pair.anchor), pair.ratio, "<= 1.5x");
        }
    }
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
}

// --- a path with 50 ms of round-trip time ----------------------------------
// delay_relay (beside this program) listens on 127.0.0.1 and forwards to the
// servers on 127.0.0.2, 25 ms each way; HTTPS goes through 127.0.0.1:443,
// since the library always connects to port 443 for it.

constexpr const char kRelayHost[] = "127.0.0.1";
constexpr int kRelayHttpPort = 17513;
constexpr int kSends = 100;

std::string program_directory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string text(path, static_cast<std::size_t>(n));
    return text.substr(0, text.rfind('/'));
}

pid_t start_relay(int listen_port, int target_port) {
    const std::string program = program_directory() + "/delay_relay";
    const std::string listen = std::to_string(listen_port);
    const std::string target = std::to_string(target_port);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(127);
        execl(program.c_str(), program.c_str(), kRelayHost, listen.c_str(), kHost, target.c_str(),
              "25", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool library_sendsms(bool https) {
    Records records(https, kRelayHost, kRelayHttpPort);
    SMSAPI_MESSAGEINFO message;
    smsapi_initialize_defaults(&message, sizeof message);
    message.msisdn = "27830000000";
    std::snprintf(message.message, sizeof message.message, "%s",
                  "Your order is ready for collection. Thank you!");
    return smsapi_sendsms(&records.network, &records.account, &message, &records.response) &&
           records.response.result_code == SMSAPI_OK;
}

// Seconds for kSends calls one after the other.
double sequential(const std::function<bool()>& call) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSends; ++i) {
        if (!call() && !g_failed.exchange(true))
            std::fprintf(stderr, "a call over the relay failed\n");
    }
    return seconds_since(start);
}

std::string sends(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s (%.1f msg/s)", seconds, kSends / seconds);
    return text;
}

void bench_rtt(const std::string& bundle) {
    setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    const pid_t relays[] = {start_relay(kRelayHttpPort, kHttpPort), start_relay(443, 443)};
    if (!wait_for_port(kRelayHost, kRelayHttpPort) || !wait_for_port(kRelayHost, 443)) {
        std::fprintf(stderr, "delay_relay did not start (built beside this program?)\n");
        g_failed = true;
    } else {
        const std::string body = std::string(
                                     "source_id=QLNMX.W32M.00.00.01&repliable=1&"
                                     "msg_class=2&stop_dup_id=12345&username=") +
                                 kUser + "&password=" + kPassword +
                                 "&message=Your%20order%20is%20ready%20for%20collection%2e%20"
                                 "Thank%20you%21&msisdn=27830000000";
        for (bool https : {false, true}) {
            const std::string url =
                https ? https_url(kRelayHost, qlgate::protocol::kPathSendSms)
                      : http_url(kRelayHost, kRelayHttpPort, qlgate::protocol::kPathSendSms);
            const char* ca = https ? bundle.c_str() : nullptr;
            ReusedHandle handle(url, body, ca);
            const double fresh = sequential([&] { return bare_post(url, body, ca); });
            const double library = sequential([https] { return library_sendsms(https); });
            const double reused = sequential([&] { return handle.post(); });
            const std::string what =
                std::string("100 sendsms at 50 ms RTT, ") + (https ? "HTTPS" : "HTTP");
            row(what +
                    " (vs fresh-connection calls: bare libcurl, a new handle per call, as "
                    "the library made them before it kept connections)",
                sends(library), sends(fresh), fresh / library,
                https ? ">= 2.5x the rate" : ">= 1.8x the rate");
            row(what + " (vs bare libcurl, one reused handle)", sends(library), sends(reused),
                library / reused, "<= 1.1x");
        }
    }
    for (pid_t relay : relays) {
        kill(relay, SIGTERM);
        waitpid(relay, nullptr, 0);
    }
}

// --- the first HTTPS call of a process --------------------------------------
// Each side in a process of its own, started afresh (exec), so nothing of
// an earlier call is kept: the library's first getcredits, and bare
// libcurl's global set-up and first POST, both trusting the system-sized
// bundle (and libcurl's directory).

int first_call_child(const std::string& side, const std::string& bundle) {
    const Clock::time_point start = Clock::now();
    bool ok = false;
    if (side == "library") {
        ok = library_credits(true);
    } else {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ok = bare_post(https_url(kHost, qlgate::protocol::kPathCredits), credits_body(),
                       bundle.c_str());
    }
    std::printf("%.6f\n", seconds_since(start));
    return ok ? 0 : 1;
}

struct FirstCall {
    double call;     // the first call, measured inside the process
    double process;  // from fork to exit
};

FirstCall first_call(const char* side, const std::string& bundle) {
    int out[2];
    if (pipe(out) != 0)
        return {0, 0};
    std::fflush(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("SSL_CERT_FILE", bundle.c_str(), 1);
        const std::string self = "/proc/self/exe";
        execl(self.c_str(), "bench_side_by_side", "--first-call", side, bundle.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char text[64] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got + 1 < sizeof text && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double process = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!g_failed.exchange(true))
            std::fprintf(stderr, "a first call failed (%s)\n", side);
    }
    return {std::atof(text), process};
}

void bench_first(const std::string& bundle) {
    std::vector<double> library_call, anchor_call, library_process, anchor_process;
    first_call("library", bundle);  // warm the page cache for both
    first_call("anchor", bundle);
    for (int r = 0; r < 15; ++r) {
        const FirstCall a = first_call("library", bundle);
        const FirstCall b = first_call("anchor", bundle);
        library_call.push_back(a.call);
        library_process.push_back(a.process);
        anchor_call.push_back(b.call);
        anchor_process.push_back(b.process);
    }
    const double lc = median(library_call), ac = median(anchor_call);
    const double lp = median(library_process), ap = median(anchor_process);
    row("first HTTPS call of a process (vs bare libcurl's first call, system bundle)", ms(lc),
        ms(ac), lc / ac, "<= 1.05x");
    row("first HTTPS call of a process, the whole process (fork, exec, call, exit)", ms(lp), ms(ap),
        lp / ap, "");
}

// --- the DLL under Wine ----------------------------------------------------
// bench/run.sh builds wine_per_call.exe against the windows-i686 build's DLL
// and names it and scripts/wine-run.sh in the environment; the program prints
// its median milliseconds per call. Information only: Wine is not Windows.

void bench_wine() {
    const char* program = std::getenv("QLGATE32_WINE_PER_CALL");
    const char* runner = std::getenv("QLGATE32_WINE_RUN");
    if (program == nullptr || runner == nullptr) {
        std::fprintf(stderr, "wine: no windows-i686 build (bench/run.sh builds the program)\n");
        return;
    }
    const std::string prefix = std::string(program) + ".prefix";
    const std::string command = std::string(runner) + " --prefix '" + prefix + "' '" + program +
                                "' " + kHost + " " + std::to_string(kHttpPort);
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        if (pclose(pipe) != 0 && !g_failed.exchange(true))
            std::fprintf(stderr, "wine_per_call failed: %s\n", output.c_str());
    }
    const std::string stop = std::string(runner) + " --prefix '" + prefix + "' --stop";
    if (std::system(stop.c_str()) != 0)
        std::fprintf(stderr, "wine: the prefix's server did not stop\n");
    const double wine_ms = std::atof(output.c_str());
    std::vector<double> rounds;
    for (int r = 0; r < 9; ++r)
        rounds.push_back(per_call("library", 1, 0.4, [] { return library_credits(false); }));
    const double linux_s = median(rounds);
    if (wine_ms <= 0)
        return;
    row("getcredits HTTP per call: qlgate32.dll under Wine (WinINet) vs the Linux build "
        "[information: Wine is not Windows]",
        ms(wine_ms / 1e3), ms(linux_s), wine_ms / 1e3 / linux_s, "");
}

// --- the batch -----------------------------------------------------------------

std::vector<SMSAPI_BATCHITEM> batch_items(int count, bool utf8) {
    static const char* const kAscii[] = {
        "Dear customer, your order #A-%d is ready. Reply \"STOP\" to opt out; call 0800 123 456.",
        "Hi %d! Your table for 4 is booked at 19:30 (Bistro, 12 High St). See you soon.",
        "Code %d: use it within 10 minutes to sign in. Never share it with anyone.",
    };
    static const char* const kUtf8[] = {
        "Grüße aus Köln – Ihre Bestellung №%d ist abholbereit. Danke schön! ✓",
        "Привет! Заказ %d готов к выдаче. Спасибо, что выбрали нас.",
        "Votre code %d expire dans 10 minutes — ne le partagez jamais. Merci ☺",
    };
    std::vector<SMSAPI_BATCHITEM> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        SMSAPI_BATCHITEM& item = items[static_cast<std::size_t>(i)];
        std::memset(&item, 0, sizeof item);
        std::snprintf(item.msisdn, sizeof item.msisdn, "%lld", 447700000000LL + i);
        const char* format = (utf8 ? kUtf8 : kAscii)[i % 3];
        std::snprintf(item.message, sizeof item.message, format, i);
    }
    return items;
}

void bench_batch(bool utf8) {
    constexpr int kItems = 100000;
    std::vector<SMSAPI_BATCHITEM> items = batch_items(kItems, utf8);
    SMSAPI_BATCHINFO batch;
    smsapi_initialize_defaults(&batch, sizeof batch);
    std::snprintf(batch.sender, sizeof batch.sender, "%s", "Bistro");
    batch.items = items.data();
    batch.item_count = kItems;

    // The anchor posts the very body the library sends.
    qlgate::BatchOptions options;
    options.username = kUser;
    options.password = kPassword;
    options.sender = "Bistro";
    options.msg_class = batch.msg_class;
    options.stop_dup_id = batch.stop_dup_id;
    qlgate::SecretText built;
    qlgate::build_batch_body(options, items.data(), kItems, built);
    const std::string body(built.view());
    const std::string url = "http://" + std::string(kHost) + ":" + std::to_string(kHttpPort) +
                            qlgate::protocol::kPathSendBatch;

    auto library = [&] {
        Records records(false);
        const bool sent =
            smsapi_sendbatch(&records.network, &records.account, &batch, &records.response) &&
            records.response.result_code == SMSAPI_OK;
        if (!sent)
            std::fprintf(stderr, "sendbatch: %d %s\n", records.response.result_code, records.text);
        return sent;
    };
    auto anchor = [&] { return bare_post(url, body, nullptr); };
    Pair pair = interleaved(7, 1, 0.0, library, anchor);
    const char* kind = utf8 ? "UTF-8" : "ASCII";
    char what[160];
    std::snprintf(what, sizeof what, "sendbatch 100,000 items, %s (%.1f MB body) vs bare POST",
                  kind, static_cast<double>(body.size()) / 1e6);
    row(std::string(what), ms(pair.library), ms(pair.anchor), pair.ratio, "<= 2x");

    // Peak heap of what one call allocates; the item array, the records and
    // the anchor's copy of the body are older, so they do not count.
    auto peak_of = [](const std::function<bool()>& call) {
        g_live = 0;
        g_peak = 0;
        g_counting = true;
        call();
        g_counting = false;
        return static_cast<double>(g_peak.load());
    };
    const double library_peak = peak_of(library);
    const double anchor_peak = peak_of(anchor);
    char figure[64];
    char anchor_figure[64];
    std::snprintf(figure, sizeof figure, "%.2f MB", library_peak / 1e6);
    std::snprintf(anchor_figure, sizeof anchor_figure, "body %.2f MB (+%.2f MB in libcurl)",
                  static_cast<double>(body.size()) / 1e6, anchor_peak / 1e6);
    std::snprintf(what, sizeof what,
                  "sendbatch 100,000 items, %s: peak heap beyond the caller's array", kind);
    row(what, figure, anchor_figure, library_peak / static_cast<double>(body.size()),
        "<= 0.1x the body");
}

// --- url_encode --------------------------------------------------------------

std::string mixed_text(std::size_t length) {
    static const char* const kParts[] = {
        "Dear customer, your order #A-1234 is ready. ",
        "Reply \"STOP\" to opt out; call 0800 123 456.\r\n",
        "Grüße aus Köln – Bestellung №5 ✓ ",
        "50% off! a+b=c&d ~ under_score. ",
        "Plain words and more plain words without much punctuation at all ",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < length; ++i)
        text += kParts[i % 5];
    text.resize(length);
    return text;
}

void bench_encode(std::size_t length) {
    const std::string input = mixed_text(length);
    std::string output;
    output.reserve(3 * length);
    qlgate::url_encode(input, output, false);
    const std::size_t encoded_size = output.size();
    std::vector<char> copy_source(output.begin(), output.end());
    std::vector<char> copy_target(encoded_size);

    auto time_of = [](const std::function<void()>& work) {
        const Clock::time_point start = Clock::now();
        work();
        return seconds_since(start);
    };
    auto library = [&] {
        output.clear();
        qlgate::url_encode(input, output, false);
    };
    auto escape = [&] {
        char* escaped = curl_easy_escape(nullptr, input.data(), static_cast<int>(input.size()));
        curl_free(escaped);
    };
    auto copy = [&] { std::memcpy(copy_target.data(), copy_source.data(), encoded_size); };
    // The range encoder alone, as the batch body uses it.
    auto in_place = [&] {
        char* out = copy_target.data();
        qlgate::url_encode_to(input.data(), input.size(), false, out, out + encoded_size);
    };
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> c;
    std::vector<double> d;
    const int rounds = length > (1u << 22) ? 9 : 31;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(time_of(library));
        b.push_back(time_of(escape));
        c.push_back(time_of(copy));
        d.push_back(time_of(in_place));
    }
    const double mb = static_cast<double>(length) / 1e6;
    char figure[64];
    char anchor[96];
    std::snprintf(figure, sizeof figure, "%.0f MB/s", mb / median(a));
    std::snprintf(anchor, sizeof anchor, "curl_easy_escape %.0f MB/s", mb / median(b));
    char what[96];
    std::snprintf(what, sizeof what, "url_encode, %zu MB of mixed text", length >> 20);
    row(what, figure, anchor, median(b) / median(a), ">= 900 MB/s");
    std::snprintf(anchor, sizeof anchor, "memcpy of the output %.0f MB/s (of input)",
                  mb / median(c));
    row(std::string(what) + " vs memcpy", figure, anchor, median(a) / median(c), "");
    std::snprintf(figure, sizeof figure, "%.0f MB/s", mb / median(d));
    std::snprintf(what, sizeof what, "url_encode_to (in place), %zu MB of mixed text",
                  length >> 20);
    row(what, figure, anchor, median(d) / median(c), ">= 900 MB/s");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--first-call") == 0)
        return first_call_child(argv[2], argv[3]);
    std::vector<std::string> groups(argv + 1, argv + argc);
    auto wanted = [&](const char* name) {
        return groups.empty() || std::find(groups.begin(), groups.end(), name) != groups.end();
    };
    // The library sets libcurl up before the anchors use it, as in a program
    // that does not use libcurl itself: its allocator is then the library's.
    qlgate::net::default_internet();
    curl_global_init(CURL_GLOBAL_DEFAULT);

    char directory[] = "/tmp/qlgate32-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr)
        return 1;
    qlgate::test::TestCa ca(directory);
    const qlgate::test::TlsFiles tls = ca.valid();
    // The system bundle with the test CA added: a store of the usual size
    // under which the loopback server's certificate checks out.
    const std::string bundle = std::string(directory) + "/bundle.pem";
    {
        std::ifstream system_bundle("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        std::ifstream test_ca(ca.ca_file(), std::ios::binary);
        std::ofstream out(bundle, std::ios::binary);
        out << system_bundle.rdbuf() << test_ca.rdbuf();
    }
    setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);

    const pid_t servers = start_servers(tls);
    if (!wait_for_port(kHost, kHttpPort) || !wait_for_port(kHost, 443)) {
        std::fprintf(stderr, "the loopback servers did not start (inside unshare -n?)\n");
        kill(servers, SIGTERM);
        return 1;
    }
    std::printf("| benchmark | library | anchor | ratio | goal |\n|---|---|---|---|---|\n");
    if (wanted("http"))
        bench_http();
    if (wanted("https"))
        bench_https(bundle, ca.ca_file());
    if (wanted("repeat"))
        bench_repeat(bundle);
    if (wanted("sim"))
        bench_sim(bundle, ca);
    if (wanted("rtt"))
        bench_rtt(bundle);
    if (wanted("first"))
        bench_first(bundle);
    if (wanted("wine"))
        bench_wine();
    if (wanted("batch")) {
        bench_batch(false);
        bench_batch(true);
    }
    if (wanted("encode")) {
        bench_encode(1u << 20);
        bench_encode(10u << 20);
    }
    kill(servers, SIGTERM);
    waitpid(servers, nullptr, 0);
    std::remove(bundle.c_str());
    rmdir(directory);
    if (g_failed)
        std::fprintf(stderr, "some calls failed: the figures are not comparable\n");
    return g_failed ? 1 : 0;
}
