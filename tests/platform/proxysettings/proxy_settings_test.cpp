// What the system's proxy settings name for a URL: the proxy variables by libcurl's rules, and the
// desktop's settings as libproxy reads them (GNOME's, in a keyfile of the test's own; PAC files
// from a loopback server), through the real recv-html-proxy.

#include "platform/proxysettings/proxy_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_server.h"
#include "tests/support/refusing_port.h"
#include "tests/support/scoped_env.h"

using namespace recvhtml::test;
using proxysettings::Answer;
using proxysettings::Entry;
using proxysettings::Source;

namespace proxysettings {

void PrintTo(const Entry& entry, std::ostream* out) {
    *out << "{" << (entry.url.empty() ? "straight" : entry.url) << " " << entry.user << " "
         << entry.password << "}";
}

}  // namespace proxysettings

namespace {

struct VariableCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* scheme;
    const char* host;
    // Expected: no answer (the desktop decides) when `source` is empty; else the variable's name,
    // or "straight" for no_proxy's answer.
    const char* source;
};

TEST(FromVariables, FollowsLibcurlsRules) {
    const char* P = "http://user:secret@proxy.example.jp:8080";
    const VariableCase cases[] = {
        {"http takes http_proxy", {{"http_proxy", P}}, "http", "www.example.jp", "http_proxy"},
        {"HTTP_PROXY is ignored", {{"HTTP_PROXY", P}}, "http", "www.example.jp", nullptr},
        {"empty is unset", {{"http_proxy", ""}}, "http", "www.example.jp", nullptr},
        {"https's own, in either case", {{"HTTPS_PROXY", P}}, "https", "h.jp", "HTTPS_PROXY"},
        {"lower case first",
         {{"https_proxy", P}, {"HTTPS_PROXY", P}},
         "https",
         "h.jp",
         "https_proxy"},
        {"ftp's own", {{"FTP_PROXY", P}}, "ftp", "h.jp", "FTP_PROXY"},
        {"another scheme's is not used", {{"http_proxy", P}}, "https", "h.jp", nullptr},
        {"all_proxy after the scheme's",
         {{"all_proxy", P}, {"ftp_proxy", P}},
         "ftp",
         "h.jp",
         "ftp_proxy"},
        {"ALL_PROXY last", {{"ALL_PROXY", P}}, "http", "h.jp", "ALL_PROXY"},
        {"all_proxy before ALL_PROXY",
         {{"ALL_PROXY", P}, {"all_proxy", P}},
         "https",
         "h.jp",
         "all_proxy"},
        // no_proxy, with a variable set.
        {"a /12 range covers its last address",
         {{"http_proxy", P}, {"no_proxy", "10.16.0.0/12"}},
         "http",
         "10.31.255.255",
         "straight"},
        {"a /12 range ends before the next",
         {{"http_proxy", P}, {"no_proxy", "10.16.0.0/12"}},
         "http",
         "10.32.0.0",
         "http_proxy"},
        {"a /12 range starts where it says",
         {{"http_proxy", P}, {"no_proxy", "10.16.0.0/12"}},
         "http",
         "10.15.255.255",
         "http_proxy"},
        {"a name covers its subdomains",
         {{"http_proxy", P}, {"no_proxy", "example.jp"}},
         "http",
         "www.example.jp",
         "straight"},
        {"a name covers itself",
         {{"http_proxy", P}, {"no_proxy", "example.jp"}},
         "http",
         "EXAMPLE.jp",
         "straight"},
        {"a leading dot covers the name too",
         {{"http_proxy", P}, {"no_proxy", ".example.jp"}},
         "http",
         "example.jp",
         "straight"},
        {"not a name that merely ends alike",
         {{"http_proxy", P}, {"no_proxy", "example.jp"}},
         "http",
         "badexample.jp",
         "http_proxy"},
        {"a host written with its final dot",
         {{"http_proxy", P}, {"no_proxy", "example.jp"}},
         "http",
         "www.example.jp.",
         "straight"},
        {"a list, spaces and commas",
         {{"http_proxy", P}, {"no_proxy", "a.jp, 10.0.0.0/8 b.jp"}},
         "http",
         "b.jp",
         "straight"},
        {"every host", {{"http_proxy", P}, {"no_proxy", "*"}}, "http", "h.jp", "straight"},
        {"NO_PROXY when no_proxy is unset",
         {{"http_proxy", P}, {"NO_PROXY", "h.jp"}},
         "http",
         "h.jp",
         "straight"},
        {"an IPv6 address", {{"http_proxy", P}, {"no_proxy", "::1"}}, "http", "[::1]", "straight"},
        {"no_proxy alone decides nothing", {{"no_proxy", "h.jp"}}, "http", "h.jp", nullptr},
    };
    for (const VariableCase& c : cases) {
        NoProxySettings no_proxy_settings;
        std::vector<std::unique_ptr<ScopedEnv>> set;
        for (const auto& [name, value] : c.variables)
            set.push_back(std::make_unique<ScopedEnv>(name, value));
        const std::optional<Answer> answer = proxysettings::FromVariables(c.scheme, c.host);
        if (c.source == nullptr) {
            EXPECT_FALSE(answer) << c.name;
            continue;
        }
        ASSERT_TRUE(answer) << c.name;
        if (std::string(c.source) == "straight") {
            EXPECT_EQ(answer->source, Source::kNone) << c.name;
            EXPECT_EQ(answer->entries, std::vector<Entry>{Entry{}}) << c.name;
        } else {
            EXPECT_EQ(answer->source, Source::kVariable) << c.name;
            EXPECT_EQ(answer->variable, c.source) << c.name;
            // As written: libcurl reads the user name and password in it.
            EXPECT_EQ(answer->entries, (std::vector<Entry>{Entry{P, "", ""}})) << c.name;
        }
    }
}

std::string Pac(const std::string& body) {
    return "function FindProxyForURL(url, host) {\n" + body + "\n}\n";
}

Reply PacReply(const std::string& body) {
    return Reply::Ok(Pac(body), "application/x-ns-proxy-autoconfig");
}

struct DesktopCase {
    const char* name;
    std::string keyfile;
    std::string url;
    Source source;
    std::vector<Entry> entries;
    std::string pac_url;
    bool pac_unreadable;
};

// GNOME's settings as libproxy reads them, each way they can name a proxy. The hosts are never
// reached: only the answer is looked at.
TEST(FromDesktop, ReadsGnomesSettings) {
    LoopbackServer pac;
    pac.Serve("/list.pac",
              PacReply("return \"PROXY 10.0.0.1:3128; PROXY 10.0.0.2:8080; DIRECT\";"));
    pac.Serve("/direct.pac", PacReply("return \"DIRECT\";"));
    pac.Serve("/socks.pac", PacReply("return \"SOCKS 10.0.0.3:1080; SOCKS5 10.0.0.4:1080\";"));
    const recvhtml::test::RefusingPort refusing;
    const std::string refused = refusing.Url("/proxy.pac");
    const std::string manual =
        "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '10.16.0.0/12']\n"
        "[system/proxy/http]\nhost='10.0.0.1'\nport=3128\n"
        "[system/proxy/https]\nhost='10.0.0.2'\nport=3129\n";
    auto automatic = [](const std::string& url) {
        return "[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" + url + "'\n";
    };
    const DesktopCase cases[] = {
        {"http takes the http setting",
         manual,
         "http://www.example.jp/",
         Source::kDesktop,
         {{"http://10.0.0.1:3128", "", ""}},
         "",
         false},
        {"https takes the https setting",
         manual,
         "https://www.example.jp/",
         Source::kDesktop,
         {{"http://10.0.0.2:3129", "", ""}},
         "",
         false},
        {"a host in a listed range goes straight",
         manual,
         "http://10.31.0.1/",
         Source::kNone,
         {{}},
         "",
         false},
        {"a host past the range does not",
         manual,
         "http://10.32.0.1/",
         Source::kDesktop,
         {{"http://10.0.0.1:3128", "", ""}},
         "",
         false},
        {"a listed name goes straight",
         manual,
         "http://localhost:8080/",
         Source::kNone,
         {{}},
         "",
         false},
        {"credentials, as they are",
         "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n"
         "[system/proxy/http]\nhost='10.0.0.1'\nport=3128\nuse-authentication=true\n"
         "authentication-user='taro'\nauthentication-password='p@ss:w0rd'\n",
         "http://www.example.jp/",
         Source::kDesktop,
         {{"http://10.0.0.1:3128", "taro", "p@ss:w0rd"}},
         "",
         false},
        {"no proxy",
         "[system/proxy]\nmode='none'\n",
         "http://www.example.jp/",
         Source::kNone,
         {{}},
         "",
         false},
        {"a PAC file's list, in order",
         automatic(pac.Url("/list.pac")),
         "http://www.example.jp/",
         Source::kPacFile,
         {{"http://10.0.0.1:3128", "", ""}, {"http://10.0.0.2:8080", "", ""}, {}},
         pac.Url("/list.pac"),
         false},
        {"a PAC file's DIRECT",
         automatic(pac.Url("/direct.pac")),
         "http://www.example.jp/",
         Source::kPacFile,
         {{}},
         pac.Url("/direct.pac"),
         false},
        {"SOCKS as version 5 then 4; SOCKS5 as 5 alone",
         automatic(pac.Url("/socks.pac")),
         "http://www.example.jp/",
         Source::kPacFile,
         {{"socks5h://10.0.0.3:1080", "", ""},
          {"socks4a://10.0.0.3:1080", "", ""},
          {"socks5h://10.0.0.4:1080", "", ""}},
         pac.Url("/socks.pac"),
         false},
        {"a PAC file that cannot be had: straight, and said",
         automatic(refused),
         "http://www.example.jp/",
         Source::kNone,
         {{}},
         refused,
         true},
    };
    NoProxySettings no_proxy_settings;
    for (const DesktopCase& c : cases) {
        GnomeProxySettings gnome(c.keyfile);
        const Answer answer =
            proxysettings::FromDesktop(c.url, std::chrono::milliseconds(10000), nullptr);
        EXPECT_EQ(answer.source, c.source) << c.name;
        EXPECT_EQ(answer.entries, c.entries) << c.name;
        EXPECT_EQ(answer.pac_url, c.pac_url) << c.name;
        EXPECT_EQ(answer.pac_unreadable, c.pac_unreadable) << c.name;
        EXPECT_FALSE(answer.stopped) << c.name;
    }
}

// A PAC server that takes the request and never answers holds up nothing past the time limit, and
// nothing at all once stopped; the next question is answered by a new helper.
TEST(FromDesktop, SilentPacServerIsLeftBehind) {
    LoopbackServer pac;
    Reply silent;
    silent.special = Special::kNeverAnswer;
    pac.Serve("/proxy.pac", silent);
    pac.Serve("/good.pac", PacReply("return \"PROXY 10.0.0.1:3128\";"));
    NoProxySettings no_proxy_settings;
    GnomeProxySettings gnome("[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" +
                             pac.Url("/proxy.pac") + "'\n");
    // Long enough for the helper to start and ask for the PAC file on a loaded machine.
    const auto started = Clock::now();
    const Answer timed_out =
        proxysettings::FromDesktop("http://www.example.jp/", milliseconds(3000), nullptr);
    EXPECT_TRUE(timed_out.pac_unreadable);
    EXPECT_EQ(timed_out.pac_url, pac.Url("/proxy.pac"));
    EXPECT_EQ(timed_out.source, Source::kNone);
    EXPECT_EQ(timed_out.entries, std::vector<Entry>{Entry{}});

    std::atomic<bool> stop{false};
    std::thread esc([&] {
        pac.WaitForRequests(2, milliseconds(30000));
        stop = true;
    });
    const Answer stopped = proxysettings::FromDesktop("http://www.example.jp/", milliseconds(60000),
                                                      [&] { return stop.load(); });
    esc.join();
    EXPECT_TRUE(stopped.stopped);
    // Guards against waiting for the time limit: no speed is measured here.
    EXPECT_LT(Clock::now() - started, milliseconds(50000));

    GnomeProxySettings good("[system/proxy]\nmode='auto'\nignore-hosts=@as []\nautoconfig-url='" +
                            pac.Url("/good.pac") + "'\n");
    const Answer answer =
        proxysettings::FromDesktop("http://www.example.jp/", milliseconds(10000), nullptr);
    EXPECT_EQ(answer.entries, (std::vector<Entry>{{"http://10.0.0.1:3128", "", ""}}));
}

}  // namespace
