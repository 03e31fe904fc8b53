// The platform pieces that no export reaches: the connectivity check's
// progress lines arriving in a real LISTBOX window, the tick counter, and
// the URL fetch's backend.
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>
#include <wininet.h>

#include <string>
#include <vector>

#include "platform/internet.h"
#include "platform/progress_sink.h"
#include "platform/tick_count.h"
#include "platform/url_fetch.h"
#include "unexported/connectivity.h"
#include "windows/support/fixture_client.h"

namespace qlgate::wintest {
namespace {

// Runs the connectivity check against the fixture and compares the progress lines it leaves in a
// real list box with the expected ones. ListBox owns the window, list_box_sink turns its handle
// into the callback that check_connectivity reports to, and lines() reads the texts back. The
// probe's user name keys both the prepared reply and the request log, so the reply is set before
// the check runs. The last test compares tick_count with the platform's counter.
constexpr const char kOffline[] = "Computer doesn't seem to be online, checking anyway...";

// A list box of its own, as a caller's dialog would hold one.
class ListBox {
  public:
    // Created without WS_VISIBLE, so it never appears on the screen. A failed creation leaves a
    // null handle.
    ListBox()
        : window_(CreateWindowExA(0, "LISTBOX", "progress", WS_OVERLAPPEDWINDOW | LBS_HASSTRINGS, 0,
                                  0, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr),
                                  nullptr)) {}
    // Windows destroys a window only from the thread that created it, so the object must end on
    // that thread.
    ~ListBox() {
        if (window_ != nullptr)
            DestroyWindow(window_);
    }
    // A copy would destroy the same window a second time.
    ListBox(const ListBox&) = delete;
    ListBox& operator=(const ListBox&) = delete;

    HWND handle() const { return window_; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const LRESULT count = SendMessageA(window_, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // The length comes without the terminating zero, hence the extra byte in the buffer
            // below.
            std::string line(static_cast<std::size_t>(
                                 SendMessageA(window_, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)),
                             '\0');
            std::vector<char> text(line.size() + 1);
            SendMessageA(window_, LB_GETTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(text.data()));
            // Goes by the zero and not by the reported length, which Windows allows to be larger
            // than the text.
            out.emplace_back(text.data());
        }
        return out;
    }

  private:
    HWND window_;
};

// The offline line comes first exactly when the platform says so (Wine in
// a network namespace with loopback only says offline; a real machine may not).
std::vector<std::string> with_online_state(std::vector<std::string> lines) {
    DWORD flags = 0;
    if (!InternetGetConnectedState(&flags, 0))
        lines.insert(lines.begin(), kOffline);
    return lines;
}

// Port and HTTPS flag are set to values the first probes must not use, so a probe that took them
// over would miss the expected ports.
ConnectionSettings settings_for(const std::string& host) {
    ConnectionSettings settings;
    settings.access_type = 1;
    settings.server_host = host;
    settings.server_port = 1234;  // each probe sets its own
    settings.use_https = 1;
    return settings;
}

TEST(ListBoxProgress, GatewayPortsAnswer) {
    ListBox list;
    ASSERT_NE(list.handle(), nullptr);
    // The name is cut to 19 characters, so the reply and the log lookup must use the cut name and
    // not the full token.
    ProbeAccount probe{unique_token("probe").substr(0, 19), "refuse-me"};
    // A refused login counts as success here: it proves that the gateway itself answered on that
    // port.
    set_reply(probe.probe_username, 200, "23|Authentication failure - check your username");
    int32_t port = 0;
    EXPECT_TRUE(check_connectivity(settings_for(fixture().text("gateway_host")), port,
                                   platform::list_box_sink(list.handle()), probe));
    // Both standard ports answer, so the caller is told to keep the default, -1.
    EXPECT_EQ(port, -1);
    EXPECT_EQ(list.lines(), with_online_state({"Checking ports 7512 and 5567...",
                                               "Ports 7512 and 5567 are accessible."}));
    const std::vector<GatewayRequest> probes = gateway_requests(probe.probe_username);
    ASSERT_EQ(probes.size(), 2u);
    // The second port is tried although the first has already answered.
    EXPECT_EQ(probes[0].port, 7512);
    EXPECT_EQ(probes[1].port, 5567);
}

TEST(ListBoxProgress, OnlyHttpsAnswers) {
    ListBox list;
    ProbeAccount probe{unique_token("https").substr(0, 19), "refuse-me"};
    set_reply(probe.probe_username, 200, "23|Authentication failure");
    int32_t port = 0;
    EXPECT_TRUE(check_connectivity(settings_for(fixture().text("https_only_host")), port,
                                   platform::list_box_sink(list.handle()), probe));
    // The first port that works is handed back in place of the default.
    EXPECT_EQ(port, 443);
    EXPECT_EQ(list.lines(), with_online_state({"Checking ports 7512 and 5567...",
                                               "Port 7512 is not accessible. Continuing test...",
                                               "Checking port 80...",
                                               "Port 80 is not accessible. Continuing test...",
                                               "Checking port 443...", "Port 443 is accessible."}));
}

TEST(ListBoxProgress, NoListBoxNoLines) {
    // A null window gives an empty sink, which check_connectivity has to accept without calling
    // it.
    EXPECT_FALSE(static_cast<bool>(platform::list_box_sink(nullptr)));
    ListBox bystander;
    ProbeAccount probe{unique_token("quiet").substr(0, 19), "refuse-me"};
    set_reply(probe.probe_username, 200, "0|accepted");  // not the refusal: no port counts
    int32_t port = 77;
    EXPECT_FALSE(check_connectivity(settings_for(fixture().text("gateway_host")), port,
                                    platform::list_box_sink(nullptr), probe));
    // After a failed check the caller's port keeps its old value.
    EXPECT_EQ(port, 77);
    EXPECT_TRUE(bystander.lines().empty());
}

// The reading must lie between two direct ones, with no allowance for running ahead.
TEST(TickCount, IsThePlatformsMillisecondCounter) {
    const DWORD before = GetTickCount();
    const uint32_t tick = tick_count();
    const DWORD after = GetTickCount();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
}

// The platform's canonical form of a URL, and the size it asks for when the
// room given is too small (the terminating zero counted).
TEST(UrlFetchBackend, CanonicalizesAndReportsTheSizeNeeded) {
    net::UrlFetch& backend = net::default_url_fetch();
    struct Case {
        const char* url;
        const char* canonical;
    };
    const Case cases[] = {
        {"http://h/abc", "http://h/abc"},
        {"http://h/a b", "http://h/a%20b"},
        {"http://h/a%41", "http://h/a%2541"},
        {"http://h/a/../b/./c", "http://h/b/c"},
    };
    for (const Case& c : cases) {
        std::string canonical;
        std::size_t needed = 0;
        EXPECT_EQ(backend.canonicalize_url(c.url, 100, canonical, needed), 0u) << c.url;
        EXPECT_EQ(canonical, c.canonical) << c.url;
    }
    std::string canonical = "untouched";
    std::size_t needed = 0;
    EXPECT_EQ(backend.canonicalize_url("http://h/abc", 12, canonical, needed),
              net::kErrorInsufficientBuffer);
    EXPECT_EQ(needed, 13u);
    EXPECT_EQ(canonical, "untouched");
}

// A URL that nothing answers: no status, no body.
TEST(UrlFetchBackend, RefusedConnectionGivesNoStatus) {
    const net::FetchResult fetched =
        net::default_url_fetch().fetch("http://127.0.0.1:9/x", "agent", 5000);
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.body, "");
}

}  // namespace
}  // namespace qlgate::wintest
