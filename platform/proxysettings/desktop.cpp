// The desktop's proxy settings, through libproxy in recv-html-proxy (helper_main.cpp): starting it,
// asking it, reading its answer and where that came from, and leaving it behind when it does not
// answer in time.

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/proxysettings/proxy_settings.h"

extern char** environ;

namespace proxysettings {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the helper looks at `stopped`.
constexpr std::chrono::milliseconds kStopCheck{20};
// The most a question may bring back, debug lines included: a PAC file's answer is written out
// whole, and a hostile one could be any length.
constexpr std::size_t kMaxReply = std::size_t{1} << 20;
// The most entries of one answer that are tried.
constexpr std::size_t kMaxEntries = 16;

std::mutex& PathMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& PathOverride() {
    static std::string path;
    return path;
}

std::string HelperPath() {
    {
        std::lock_guard<std::mutex> lock(PathMutex());
        if (!PathOverride().empty()) return PathOverride();
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    for (const char* relative : {"recv-html-proxy", "../libexec/recv-html/recv-html-proxy"}) {
        std::string candidate = dir + relative;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// A digest of the environment: libproxy decides by many variables (the desktop session, where the
// settings are kept), and a helper started under other ones would answer for another desktop. The
// proxy variables do not count: the helper puts them out of libproxy's sight.
std::size_t EnvironmentDigest() {
    std::size_t digest = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name.size() >= 6 && (name.ends_with("_proxy") || name.ends_with("_PROXY"))) continue;
        digest = digest * 1000003 ^ std::hash<std::string_view>{}(variable);
    }
    return digest;
}

// One running recv-html-proxy, talked to over a socket pair (not pipes: a write to a helper that
// has gone must fail, not raise SIGPIPE in the program).
class Helper {
public:
    static std::unique_ptr<Helper> Start() {
        const std::string path = HelperPath();
        if (path.empty()) return nullptr;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Its end of the pair as its standard input and output; nothing else of the program's
        // (a connection's socket would otherwise outlive its closing here).
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        char* argv[] = {const_cast<char*>("recv-html-proxy"), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            close(fds[0]);
            return nullptr;
        }
        return std::unique_ptr<Helper>(new Helper(pid, fds[0]));
    }

    ~Helper() {
        close(fd_);
        // It holds nothing worth a goodbye, and must not hold up the program.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    std::size_t environment() const { return environment_; }

    enum class Outcome { kAnswered, kTimedOut, kStopped, kFailed };

    // Sends `url` and collects the lines written for it until the answer line.
    Outcome Ask(std::string_view url, Clock::time_point deadline,
                const std::function<bool()>& stopped, std::vector<std::string>& lines) {
        std::string question(url);
        question += '\n';
        for (std::size_t sent = 0; sent < question.size();) {
            const ssize_t n =
                send(fd_, question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Outcome::kFailed;
            sent += static_cast<std::size_t>(n);
        }
        std::string pending;
        std::size_t total = 0;
        for (;;) {
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (!lines.back().empty() && lines.back().front() == '\x02')
                    return Outcome::kAnswered;
            }
            if (stopped && stopped()) return Outcome::kStopped;
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Outcome::kTimedOut;
            pollfd readable{fd_, POLLIN, 0};
            const auto wait = std::min<Clock::duration>(left, kStopCheck);
            const int ready =
                poll(&readable, 1,
                     static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            if (ready < 0 && errno != EINTR) return Outcome::kFailed;
            if (ready <= 0) continue;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Outcome::kFailed;
            total += static_cast<std::size_t>(n);
            if (total > kMaxReply) return Outcome::kFailed;
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    Helper(pid_t pid, int fd) : pid_(pid), fd_(fd), environment_(EnvironmentDigest()) {}

    pid_t pid_;
    int fd_;
    std::size_t environment_;
};

// A helper that waits for its next question; questions asked at once each get their own.
std::mutex g_idle_mutex;
std::unique_ptr<Helper> g_idle;

std::unique_ptr<Helper> TakeHelper() {
    std::unique_ptr<Helper> helper;
    {
        std::lock_guard<std::mutex> lock(g_idle_mutex);
        helper = std::move(g_idle);
    }
    if (helper && helper->environment() != EnvironmentDigest()) helper.reset();
    if (!helper) helper = Helper::Start();
    return helper;
}

void KeepHelper(std::unique_ptr<Helper> helper) {
    std::unique_ptr<Helper> surplus;
    std::lock_guard<std::mutex> lock(g_idle_mutex);
    if (g_idle)
        surplus = std::move(helper);
    else
        g_idle = std::move(helper);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `text` with its %XX sequences decoded; a '%' that starts none stays.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() && text[i] == '%' ? HexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The entries of one of libproxy's proxies ("http://user:password@host:port", "socks://host:port",
// "direct://"); none for a kind that libcurl cannot use.
std::vector<Entry> EntriesOf(std::string_view proxy) {
    const std::size_t sep = proxy.find("://");
    if (sep == std::string_view::npos) return {};
    const std::string_view scheme = proxy.substr(0, sep);
    std::string_view rest = proxy.substr(sep + 3);
    if (scheme == "direct") return {Entry{}};
    Entry entry;
    // The desktop's user name and password, %-encoded; given to libcurl apart, as they are.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = rest.substr(0, at);
        const std::size_t colon = credentials.find(':');
        entry.user = PercentDecoded(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            entry.password = PercentDecoded(credentials.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.empty()) return {};
    const std::string host(rest);
    if (scheme == "http" || scheme == "https") {
        entry.url = std::string(scheme) + "://" + host;
        return {entry};
    }
    // SOCKS names are looked up by the proxy, which can reach names this machine cannot. A bare
    // "socks" is to be tried as version 5, then 4.
    if (scheme == "socks5") {
        entry.url = "socks5h://" + host;
        return {entry};
    }
    if (scheme == "socks4") {
        entry.url = "socks4a://" + host;
        return {entry};
    }
    if (scheme == "socks") {
        Entry v4 = entry;
        entry.url = "socks5h://" + host;
        v4.url = "socks4a://" + host;
        return {entry, v4};
    }
    return {};
}

// The answer from what the helper wrote for one question.
Answer Interpret(const std::vector<std::string>& lines) {
    Answer answer;
    std::string config;
    bool pac_unreadable = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(lines[i], "Config is:") && i + 1 < lines.size() &&
            StartsWith(lines[i + 1], "\t"))
            config = lines[i + 1].substr(1);
        if (StartsWith(lines[i], "Unable to download PAC")) pac_unreadable = true;
    }
    std::vector<Entry> entries;
    std::string_view proxies = std::string_view(lines.back()).substr(1);
    while (!proxies.empty() && entries.size() < kMaxEntries) {
        const std::size_t end = proxies.find(' ');
        for (Entry& entry : EntriesOf(proxies.substr(0, end))) entries.push_back(std::move(entry));
        proxies = end == std::string_view::npos ? std::string_view() : proxies.substr(end + 1);
    }
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    const bool direct_only = entries.empty() || (entries.size() == 1 && entries[0].url.empty());
    if (StartsWith(config, "pac+")) {
        answer.pac_url = config.substr(4);
        answer.pac_unreadable = pac_unreadable;
        if (!pac_unreadable) answer.source = Source::kPacFile;
    } else if (config == "wpad://") {
        if (!direct_only) answer.source = Source::kWpad;
    } else if (!direct_only) {
        answer.source = Source::kDesktop;
    }
    if (!entries.empty()) answer.entries = std::move(entries);
    return answer;
}

}  // namespace

Answer FromDesktop(std::string_view url, std::chrono::milliseconds time_limit,
                   const std::function<bool()>& stopped) {
    Answer answer;
    // A line break would end the question early; such a URL cannot be fetched anyway.
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return answer;
    std::unique_ptr<Helper> helper = TakeHelper();
    if (!helper) return answer;
    std::vector<std::string> lines;
    switch (helper->Ask(url, Clock::now() + time_limit, stopped, lines)) {
        case Helper::Outcome::kAnswered:
            answer = Interpret(lines);
            KeepHelper(std::move(helper));
            return answer;
        case Helper::Outcome::kStopped:
            answer.stopped = true;
            return answer;
        case Helper::Outcome::kTimedOut:
            // libproxy waits for nothing but a PAC file (fetching or running it); where the
            // settings name one, it is the PAC file that could not be had.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                if (StartsWith(lines[i], "Config is:") && StartsWith(lines[i + 1], "\tpac+")) {
                    answer.pac_url = lines[i + 1].substr(5);
                    answer.pac_unreadable = true;
                }
            }
            return answer;
        case Helper::Outcome::kFailed:
            return answer;
    }
    return answer;
}

void StartHelper() {
    {
        std::lock_guard<std::mutex> lock(g_idle_mutex);
        if (g_idle && g_idle->environment() == EnvironmentDigest()) return;
    }
    if (std::unique_ptr<Helper> helper = Helper::Start()) KeepHelper(std::move(helper));
}

void UseHelperAt(std::string path) {
    std::lock_guard<std::mutex> lock(PathMutex());
    PathOverride() = std::move(path);
}

}  // namespace proxysettings
