// 16 threads of mixed exports through the shared library, for helgrind: after
// one warm-up call (libcurl's global set-up), every call runs at once against
// one loopback server. The server is a single thread that shares nothing with
// the callers but sockets, so any report is about the library. Each call
// starts from freshly initialised records, as a caller's would, so the
// duplicate-stop counter that all threads share is in the mix. Exits nonzero
// when a call did not get the server's answer or two records got one identifier.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qlgate32.h"
#include "support/loopback_listener.h"

namespace {

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 5;  // one of each request export
constexpr char kAnswer[] = "12.5";

// Answers `connections` requests in turn with 200 and kAnswer, then ends.
void serve(int listener, int connections) {
    for (int served = 0; served < connections; ++served) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char chunk[4096];
        std::size_t wanted = std::string::npos;
        while (request.size() < wanted) {
            ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<std::size_t>(n));
            std::size_t end = request.find("\r\n\r\n");
            if (wanted == std::string::npos && end != std::string::npos) {
                std::size_t length = request.find("Content-Length: ");
                wanted =
                    end + 4 +
                    (length != std::string::npos ? std::strtoul(&request[length + 16], nullptr, 10)
                                                 : 0);
            }
        }
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sizeof kAnswer - 1) +
            "\r\nConnection: close\r\n\r\n" + kAnswer;
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(client);
    }
}

struct Caller {
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    SMSAPI_MESSAGEINFO message;
    SMSAPI_BATCHINFO batch;
    SMSAPI_BATCHITEM items[2];
    SMSAPI_RESPONSE response;
    char text[256];
    int answered = 0;
    std::vector<uint32_t> stop_dup_ids;  // every one this caller was given

    explicit Caller(int port) {
        smsapi_initialize_defaults(&network, sizeof network);
        network.server_port = port;
        smsapi_initialize_defaults(&account, sizeof account);
        account.server_id = 9;
        std::snprintf(account.custom_host, sizeof account.custom_host, "127.0.0.1");
        std::snprintf(account.username, sizeof account.username, "user");
        std::snprintf(account.password, sizeof account.password, "secret");
        fresh_records();
    }

    // A new message and batch, each with a default duplicate-stop identifier.
    void fresh_records() {
        smsapi_initialize_defaults(&message, sizeof message);
        message.msisdn = "447700900123";
        std::snprintf(message.message, sizeof message.message, "Hello");
        smsapi_initialize_defaults(&batch, sizeof batch);
        std::memset(items, 0, sizeof items);
        for (SMSAPI_BATCHITEM& item : items) {
            std::snprintf(item.msisdn, sizeof item.msisdn, "447700900456");
            std::snprintf(item.message, sizeof item.message, "Hi \"there\"");
        }
        batch.items = items;
        batch.item_count = 2;
        stop_dup_ids.push_back(message.stop_dup_id);
        stop_dup_ids.push_back(batch.stop_dup_id);
    }

    void call(int which) {
        fresh_records();
        response.buffer = text;
        response.buffer_size = sizeof text;
        smsapi_initialize_defaults(&response, sizeof response);
        SMSAPI_BOOL ok = 0;
        switch (which % kCallsPerThread) {
            case 0:
                ok = smsapi_getcredits(&network, &account, &response);
                break;
            case 1:
                ok = smsapi_sendsms(&network, &account, &message, &response);
                break;
            case 2:
                ok = smsapi_sendbatch(&network, &account, &batch, &response);
                break;
            case 3:
                ok = smsapi_getreport(&network, &account, 42, &response);
                break;
            default:
                ok = smsapi_getinbox(&network, &account, 0, &response);
                break;
        }
        answered += ok && response.result_code == SMSAPI_OK ? 1 : 0;
    }
};

}  // namespace

int main() {
    int port = 0;
    const int listener = qlgate::test::listen_on_loopback(64, port);
    if (listener < 0) {
        std::perror("helgrind_exports: listen");
        return 2;
    }
    std::thread server(serve, listener, 1 + kThreads * kCallsPerThread);

    Caller warm_up(port);
    warm_up.call(0);

    std::vector<Caller> callers(kThreads, Caller(port));
    for (Caller& caller : callers)
        caller.stop_dup_ids.clear();  // the copies' identifiers are one record's
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&callers, t] {
            for (int i = 0; i < kCallsPerThread; ++i)
                callers[t].call(t + i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    server.join();
    close(listener);

    int answered = warm_up.answered;
    std::size_t ids_given = warm_up.stop_dup_ids.size();
    std::set<uint32_t> distinct_ids(warm_up.stop_dup_ids.begin(), warm_up.stop_dup_ids.end());
    for (const Caller& caller : callers) {
        answered += caller.answered;
        ids_given += caller.stop_dup_ids.size();
        distinct_ids.insert(caller.stop_dup_ids.begin(), caller.stop_dup_ids.end());
    }
    const int expected = 1 + kThreads * kCallsPerThread;
    if (answered != expected)
        std::fprintf(stderr, "helgrind_exports: %d of %d calls answered\n", answered, expected);
    const bool ids_distinct = distinct_ids.size() == ids_given;
    if (!ids_distinct) {
        std::fprintf(stderr, "helgrind_exports: %zu distinct of %zu stop_dup_ids\n",
                     distinct_ids.size(), ids_given);
    }
    // Ends without the other libraries' finalisers: p11-kit's (pulled in by
    // libcurl's dependencies) destroys a mutex it never initialised.
    std::fflush(nullptr);
    _exit(answered == expected && ids_distinct ? 0 : 1);
}
