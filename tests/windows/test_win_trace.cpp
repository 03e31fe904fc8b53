// The DLL's trace of every exchange under 16 threads, directly and through
// the fixture's authenticating proxy. QLGATE32_WINTEST_TRACE says where the
// trace is named: "env" (QLGATE32_TRACE), "content" (with
// QLGATE32_TRACE_CONTENT=1 from the run) or "registry" (the user's value
// Trace under HKEY_CURRENT_USER\Software\qlgate32) or "pipe" (a named pipe
// that nobody reads as the trace file). The DLL reads the setting once per
// process, so each is a program run of its own.
#include <windows.h>

#include <cstdio>
// windows.h first
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/qlgate32.h"
#include "support/trace_checks.h"
#include "windows/support/fixture_client.h"

namespace qlgate::wintest {
namespace {

// Holds '+', '&', '%' and a space, which form encoding rewrites. The password as typed and as sent
// are therefore different strings, and the search for it in the trace has to cover more than one
// spelling.
constexpr char kAccountPassword[] = "Ac+ct&pw%41 z9";
constexpr char kMessage[] = "Secret words 4711";
constexpr char kNumber[] = "15555550123";
constexpr int kThreads = 16;
constexpr int kRounds = 2;
constexpr char kRegistryKey[] = "Software\\qlgate32";

template <std::size_t N>
void set_text(char (&field)[N], const std::string& value) {
    // Keeps one byte for the terminator, so a value that is too long is cut: a field of 8 bytes
    // takes the first 7 characters.
    std::size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// The buffer starts zeroed, so an unset variable reads as an empty string, which name_trace then
// treats like "env".
std::string mode() {
    char value[32] = {};
    GetEnvironmentVariableA("QLGATE32_WINTEST_TRACE", value, sizeof value);
    return value;
}

// The process ID keeps runs that overlap in time from sharing a file. GetTempPathA ends its result
// with a backslash, so the name is appended directly.
std::string trace_path() {
    char directory[MAX_PATH] = {};
    GetTempPathA(sizeof directory, directory);
    return std::string(directory) + "qlgate32-trace-" + std::to_string(GetCurrentProcessId()) +
           ".log";
}

// Names the trace file the way the mode says, before the first exchange.
void name_trace(const std::string& path) {
    // Process IDs are used again, so a file of an earlier run may carry this name, and its lines
    // would be counted with the new ones.
    DeleteFileA(path.c_str());
    if (mode() != "registry") {
        SetEnvironmentVariableA("QLGATE32_TRACE", path.c_str());
        return;
    }
    // A null value removes the variable, which leaves the registry as the only place that names
    // the trace in this mode.
    SetEnvironmentVariableA("QLGATE32_TRACE", nullptr);
    HKEY key = nullptr;
    // ASSERT_EQ returns from the function it stands in, so this function must return void.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and counts the terminating null, hence the + 1.
    RegSetValueExA(key, "Trace", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>(path.size() + 1));
    RegCloseKey(key);
}

// Called in each mode, and does nothing where the key or the value does not exist. The key itself
// stays; only the value goes.
void forget_trace() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "Trace");
        RegCloseKey(key);
    }
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, which then fails the line count.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Every export kRounds times on one thread; odd threads through the proxy.
int run_exports(int thread) {
    // The same token becomes the account's user name below, which ties this thread's requests to
    // the reply set here.
    const std::string token = unique_token("trace" + std::to_string(thread));
    set_reply(token, 200, "0|IN_PROGRESS|42");
    SMSAPI_NETWORKCONFIGURATION network;
    SMSAPI_ACCOUNTINFO account;
    smsapi_initialize_defaults(&network, sizeof network);
    smsapi_initialize_defaults(&account, sizeof account);
    network.server_port = fixture().port("gateway_port");
    if (thread % 2 == 1) {
        network.access_type = 3;
        set_text(network.proxy_host, fixture().text("gateway_host"));
        network.proxy_port = fixture().port("proxy_port");
        set_text(network.proxy_username, fixture().text("proxy_user"));
        set_text(network.proxy_password, fixture().text("proxy_password"));
    }
    account.server_id = QLON_SERVER_CUSTOM;
    set_text(account.custom_host, fixture().text("gateway_host"));
    set_text(account.username, token);
    set_text(account.password, kAccountPassword);
    SMSAPI_MESSAGEINFO message;
    smsapi_initialize_defaults(&message, sizeof message);
    // The record holds a pointer to the number, while the batch item below takes its own copy of
    // it.
    message.msisdn = kNumber;
    set_text(message.message, kMessage);
    SMSAPI_BATCHITEM item{};
    set_text(item.msisdn, kNumber);
    set_text(item.message, kMessage);
    SMSAPI_BATCHINFO batch;
    smsapi_initialize_defaults(&batch, sizeof batch);
    // The batch refers to the item on this stack frame, so the item has to outlive the calls.
    batch.items = &item;
    batch.item_count = 1;
    char buffer[512];
    SMSAPI_RESPONSE response{};  // by name: the 64-bit layout has padding members
    response.buffer_size = sizeof buffer;
    response.buffer = buffer;
    int failures = 0;
    auto check = [&] {
        if (response.result_code != 200) {
            ++failures;
            std::fprintf(stderr, "thread %d: result %d: %s\n", thread, response.result_code,
                         response.result_code == -11 ? "" : response.buffer);
        }
        // Gives the next call the full capacity again, whatever the last one left in the field.
        response.buffer_size = sizeof buffer;
    };
    for (int round = 0; round < kRounds; ++round) {
        smsapi_getcredits(&network, &account, &response);  // no balance in it: the code only
        check();
        smsapi_sendsms(&network, &account, &message, &response);
        check();
        smsapi_sendbatch(&network, &account, &batch, &response);
        check();
        smsapi_getreport(&network, &account, 7, &response);
        check();
        smsapi_getinbox(&network, &account, 0, &response);
        check();
    }
    return failures;
}

TEST(Trace, SixteenThreadsOfTheDllGiveOneWholeLinePerExchangeWithNoSecret) {
    if (mode() == "pipe")
        GTEST_SKIP() << "the pipe run traces into no file";
    const std::string path = trace_path();
    name_trace(path);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] { failures[t] = run_exports(t); });
    for (std::thread& thread : threads)
        thread.join();
    forget_trace();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;

    const bool content = mode() == "content";
    std::vector<std::string> forbidden =
        test::password_forms({kAccountPassword, fixture().text("proxy_password")});
    forbidden.push_back("cHJveHktdXNlcj");  // base64 of "proxy-user", the Basic credentials
    const test::TracedContent sent{
        "Secret%20words%204711", "[len=21]", kNumber, "********123", {"Secret", kNumber}};
    const std::string text = read_all(path);
    test::expect_trace(text, kThreads * kRounds * 5, content, forbidden, sent);
    const std::string route = " route=proxy:" + fixture().text("gateway_host") + ":" +
                              std::to_string(fixture().port("proxy_port")) + " ";
    std::size_t proxied = 0;
    for (std::size_t at = text.find(route); at != std::string::npos; at = text.find(route, at + 1))
        ++proxied;
    EXPECT_EQ(proxied, static_cast<std::size_t>(kThreads / 2 * kRounds * 5));
    DeleteFileA(path.c_str());
}

TEST(Trace, APipeAsTheTraceFileNeverHoldsUpACall) {
    if (mode() != "pipe")
        GTEST_SKIP() << "for the pipe run";
    // One instance with a one-byte buffer that nobody reads: no line goes
    // into it, and no call waits on it.
    const std::string name = "\\\\.\\pipe\\qlgate32-trace-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   0, 1, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    SetEnvironmentVariableA("QLGATE32_TRACE", name.c_str());
    std::future<int> calls = std::async(std::launch::async, [] { return run_exports(0); });
    // Not a measure of speed: a call that waits on the pipe never returns,
    // and the disconnect here lets it go, so that the test ends.
    const bool returned = calls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the calls wait on the trace file";
    DWORD available = 0;
    // Fails when no client is connected, and then nothing is in the pipe.
    PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr);
    EXPECT_EQ(available, 0u) << "a line went into the pipe";
    if (!returned)
        DisconnectNamedPipe(pipe);
    EXPECT_EQ(calls.get(), 0);
    CloseHandle(pipe);
    SetEnvironmentVariableA("QLGATE32_TRACE", nullptr);
}

}  // namespace
}  // namespace qlgate::wintest
