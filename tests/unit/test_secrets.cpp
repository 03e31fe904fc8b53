// No copy of a password stays behind after a call (built a second time with
// libcurl set up by the host program first): this program replaces the C
// allocator, so every block freed while an export runs is scanned for the
// passwords (and for the proxy credentials as libcurl encodes them), and the
// call runs on a stack of our own, scanned once the thread is gone.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "interface/qlgate32.h"
#include "unexported/xmlrpc.h"
#if defined(QLGATE32_TEST_HOST_INITIALISES_CURL)
#include <curl/curl.h>
#endif
#include "support/loopback_listener.h"
#include "support/records.h"

namespace {

constexpr const char kAccountPassword[] = "Acct-Pw-9d3e1";
constexpr const char kProxyPassword[] = "Prx-Pw-51f7a";
#if defined(QLGATE32_TEST_HOST_INITIALISES_CURL)
// With the host's allocator, libcurl's own copies of the proxy credentials
// (its copy of the option, the Basic credentials and the request head that
// carries them) are freed unwiped: only the account password is held to
// leaving no copy.
constexpr const char* kNeedles[] = {kAccountPassword};
#else
constexpr const char kProxyCredentials[] = "cHVzZXI6UHJ4LVB3LTUxZjdh";  // puser:Prx-Pw-51f7a
constexpr const char* kNeedles[] = {kAccountPassword, kProxyPassword, kProxyCredentials};
#endif

std::atomic<bool> g_scanning{false};
std::atomic<int> g_freed_copies{0};

int copies_in(const void* data, std::size_t size) {
    int found = 0;
    for (const char* needle : kNeedles) {
        if (memmem(data, size, needle, std::strlen(needle)) != nullptr)
            ++found;
    }
    return found;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// The allocator of this program: glibc's, with every freed block scanned.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    return __libc_calloc(count, size);
}
void free(void* block) {
    if (block != nullptr && g_scanning.load(std::memory_order_relaxed))
        g_freed_copies += copies_in(block, malloc_usable_size(block));
    __libc_free(block);
}
// Always moves, so the old block passes through free() and is scanned.
void* realloc(void* block, std::size_t size) {
    if (block == nullptr)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* moved = __libc_malloc(size);
    if (moved == nullptr)
        return nullptr;
    const std::size_t held = malloc_usable_size(block);
    std::memcpy(moved, block, held < size ? held : size);
    free(block);
    return moved;
}
}
#endif

#if defined(QLGATE32_TEST_HOST_INITIALISES_CURL)
// The host program sets libcurl up before the library does, so libcurl keeps
// the host's allocator and none of its frees is wiped.
const bool g_host_initialised_curl = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
#endif

namespace qlgate {
namespace {

// A gateway and proxy in one: 407 to a proxy request without credentials,
// else 200 with a balance. Reads into its own stack and never allocates.
class QuietServer {
  public:
    QuietServer() {
        listener_ = test::listen_on_loopback(8, port_);
        if (listener_ < 0)
            std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    ~QuietServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

  private:
    void serve() {
        char request[65536];
        for (;;) {
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            std::size_t have = 0;
            std::size_t wanted = sizeof request;
            while (have < wanted) {
                ssize_t n = recv(client, request + have, sizeof request - have, 0);
                if (n <= 0)
                    break;
                have += static_cast<std::size_t>(n);
                const char* end = static_cast<const char*>(memmem(request, have, "\r\n\r\n", 4));
                const char* length =
                    static_cast<const char*>(memmem(request, have, "Content-Length: ", 16));
                if (end != nullptr && length != nullptr)
                    wanted = static_cast<std::size_t>(end + 4 - request) +
                             std::strtoul(length + 16, nullptr, 10);
            }
            const bool proxied = have > 12 && std::memcmp(request, "POST http://", 12) == 0;
            const bool credentials = memmem(request, have, "Proxy-Authorization:", 20) != nullptr;
            static const char kDemand[] =
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                "realm=\"q\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            static const char kBalance[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n12.5";
            static const char kSenderIds[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 373\r\nConnection: close\r\n\r\n"
                "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
                "<member><name>statusCode</name><value><int>0</int></value></member>"
                "<member><name>statusMsg</name><value><string>OK</string></value></member>"
                "<member><name>result</name><value><array><data><value><string>ACME</string>"
                "</value></data></array></value></member></struct></value></param></params>"
                "</methodResponse>";
            const bool listing = memmem(request, have, "<methodCall>", 12) != nullptr;
            const char* reply =
                proxied && !credentials ? kDemand : (listing ? kSenderIds : kBalance);
            send(client, reply, std::strlen(reply), MSG_NOSIGNAL);
            std::memset(request, 0, sizeof request);
            close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Runs `call` on a thread whose stack is ours; returns the copies of a
// secret left in freed blocks and on that stack.
int copies_left_by(const std::function<void()>& call) {
    constexpr std::size_t kStack = 1u << 20;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStack);
    g_freed_copies = 0;
    g_scanning = true;
    pthread_t thread;
    const std::function<void()>* task = &call;
    int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            (*static_cast<const std::function<void()>*>(argument))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(task));
    if (started == 0)
        pthread_join(thread, nullptr);
    g_scanning = false;
    pthread_attr_destroy(&attributes);
    const int left = started == 0 ? g_freed_copies + copies_in(stack, kStack) : -1;
    munmap(stack, kStack);
    return left;
}

TEST(Secrets, NoCopyOfAPasswordOutlivesTheCall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own allocator, which this test replaces";
#endif
    QuietServer server;
    test::Records records("127.0.0.1", server.port(), 4096, "user", kAccountPassword);
    SMSAPI_MESSAGEINFO message;
    smsapi_initialize_defaults(&message, sizeof message);
    message.msisdn = "15555550100";
    test::set_text(message.message, "Hello");
    SMSAPI_BATCHITEM items[40] = {};
    for (SMSAPI_BATCHITEM& item : items) {  // a body that grows while it is built
        test::set_text(item.msisdn, "15555550100");
        test::set_text(item.message, std::string(150, '~'));
    }
    SMSAPI_BATCHINFO batch;
    smsapi_initialize_defaults(&batch, sizeof batch);
    batch.items = items;
    batch.item_count = 40;

    struct Case {
        const char* name;
        bool through_proxy;
        std::function<SMSAPI_BOOL()> call;
    };
    const Case cases[] = {
        {"credits", false,
         [&] { return smsapi_getcredits(&records.network, &records.account, &records.response); }},
        {"credits through a proxy", true,
         [&] { return smsapi_getcredits(&records.network, &records.account, &records.response); }},
        {"message", false,
         [&] {
             return smsapi_sendsms(&records.network, &records.account, &message, &records.response);
         }},
        {"batch", false,
         [&] {
             return smsapi_sendbatch(&records.network, &records.account, &batch, &records.response);
         }},
        {"report", false,
         [&] {
             return smsapi_getreport(&records.network, &records.account, 7, &records.response);
         }},
        {"inbox", false,
         [&] { return smsapi_getinbox(&records.network, &records.account, 0, &records.response); }},
    };
    // One call first: what libcurl sets up once is not the call's to wipe.
    smsapi_getcredits(&records.network, &records.account, &records.response);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        records.network.access_type = c.through_proxy ? 3 : 1;
        test::set_text(records.network.proxy_host, "127.0.0.1");
        records.network.proxy_port = server.port();
        test::set_text(records.network.proxy_username, "puser");
        test::set_text(records.network.proxy_password, kProxyPassword);
        records.response.buffer_size = static_cast<int32_t>(records.buffer.size());
        SMSAPI_BOOL ok = 0;
        EXPECT_EQ(copies_left_by([&] { ok = c.call(); }), 0);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(records.response.result_code, 200);
    }
}

// The sender-ID listing carries the password in its XML-RPC document.
TEST(Secrets, NoCopyOfAPasswordOutlivesTheSenderIdListing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer brings its own allocator, which this test replaces";
#endif
    QuietServer server;
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = "127.0.0.1";
    settings.server_port = server.port();
    const std::string username = "user";
    const std::string password = kAccountPassword;
    std::vector<std::string> ids;
    ids.reserve(4);  // not the listing's to free
    StatusReply status;
    status.text.reserve(64);
    bool listed = false;
    EXPECT_EQ(copies_left_by(
                  [&] { listed = list_sender_ids(settings, username, password, ids, &status); }),
              0);
    EXPECT_TRUE(listed) << status.code << " " << status.text;
    EXPECT_EQ(ids, std::vector<std::string>{"ACME"});
}

}  // namespace
}  // namespace qlgate
