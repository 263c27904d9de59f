// Which proxy a request goes through, by the rules libcurl applies, so that a failure can say
// whether the proxy or the server failed. libcurl makes the choice itself; this only names it.

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/urlclient/url_client.h"

namespace urlclient {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string Env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
}

// Whether the address `host` lies in `token`, an address with an optional "/bits" prefix length.
bool AddressMatches(std::string_view host, std::string_view token, int family) {
    const std::size_t slash = token.find('/');
    const std::string address(token.substr(0, slash));
    const int max_bits = family == AF_INET ? 32 : 128;
    int bits = max_bits;
    if (slash != std::string_view::npos) {
        bits = std::atoi(std::string(token.substr(slash + 1)).c_str());
        if (bits < 0 || bits > max_bits) return false;
    }
    std::array<unsigned char, 16> want{}, have{};
    if (inet_pton(family, address.c_str(), want.data()) != 1 ||
        inet_pton(family, std::string(host).c_str(), have.data()) != 1)
        return false;
    const int bytes = bits / 8;
    if (std::memcmp(want.data(), have.data(), static_cast<std::size_t>(bytes)) != 0) return false;
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - bits % 8));
    return (want[static_cast<std::size_t>(bytes)] & mask) ==
           (have[static_cast<std::size_t>(bytes)] & mask);
}

// Whether a no_proxy list (names and addresses, separated by commas or spaces; "*" alone: every
// host) names `host`. A name matches itself and its subdomains; an address, its own or its range.
bool ListNamesHost(std::string_view list, std::string_view host) {
    if (list.empty()) return false;
    if (list == "*") return true;
    int family = 0;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        family = AF_INET6;
    } else {
        std::array<unsigned char, 4> v4{};
        if (inet_pton(AF_INET, std::string(host).c_str(), v4.data()) == 1) family = AF_INET;
        if (family == 0 && !host.empty() && host.back() == '.') host.remove_suffix(1);
    }
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find_first_of(", \t", at);
        std::string_view token = list.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? list.size() : end + 1;
        if (token.empty()) continue;
        if (family != 0) {
            if (AddressMatches(host, token, family)) return true;
            continue;
        }
        if (token.back() == '.') token.remove_suffix(1);
        if (!token.empty() && token.front() == '.') token.remove_prefix(1);
        if (token.empty()) continue;
        if (EqualNoCase(token, host)) return true;
        if (token.size() < host.size() && host[host.size() - token.size() - 1] == '.' &&
            EqualNoCase(token, host.substr(host.size() - token.size())))
            return true;
    }
    return false;
}

// "host:port" of a proxy written as libcurl takes it ("host", "host:port",
// "scheme://user:password@host:port/"), without its user name and password. libcurl's default
// port for a proxy is 1080, 443 for an https one.
std::string ProxyHostAndPort(std::string_view proxy) {
    std::string_view scheme;
    if (const std::size_t sep = proxy.find("://"); sep != std::string_view::npos) {
        scheme = proxy.substr(0, sep);
        proxy.remove_prefix(sep + 3);
    }
    proxy = proxy.substr(0, proxy.find_first_of("/?#"));
    if (const std::size_t at = proxy.rfind('@'); at != std::string_view::npos)
        proxy.remove_prefix(at + 1);
    if (proxy.empty()) return "";
    std::size_t port_from = 0;
    if (proxy.front() == '[') {
        port_from = proxy.find(']');
        if (port_from == std::string_view::npos) return std::string(proxy);
    }
    const std::size_t colon = proxy.find(':', port_from);
    if (colon != std::string_view::npos && colon + 1 < proxy.size()) return std::string(proxy);
    return std::string(proxy.substr(0, colon)) + (EqualNoCase(scheme, "https") ? ":443" : ":1080");
}

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The scheme (lower case) and host of `url` as libcurl parses them; empty where it cannot.
std::pair<std::string, std::string> SchemeAndHost(std::string_view url) {
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    std::pair<std::string, std::string> out;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return out;
    for (auto [part, text_out] :
         {std::pair{CURLUPART_SCHEME, &out.first}, std::pair{CURLUPART_HOST, &out.second}}) {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, 0) != CURLUE_OK) continue;
        *text_out = text;
        curl_free(text);
    }
    for (char& c : out.first) c = Lower(c);
    return out;
}

}  // namespace

std::string ProxyFor(std::string_view url, const SessionOptions& options) {
    const auto [scheme, host] = SchemeAndHost(url);
    if (scheme.empty()) return "";
    std::string proxy, bypass;
    if (options.access == AccessMode::kNamedProxy) {
        proxy = options.proxy;
        bypass = options.bypass;
    } else {
        bypass = Env("no_proxy");
        if (bypass.empty()) bypass = Env("NO_PROXY");
        // Upper-case HTTP_PROXY is ignored: a CGI program gets it from a request's Proxy header.
        proxy = Env(scheme + "_proxy");
        if (proxy.empty() && scheme != "http") {
            std::string upper = scheme + "_PROXY";
            for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            proxy = Env(upper);
        }
        if (proxy.empty()) proxy = Env("all_proxy");
        if (proxy.empty()) proxy = Env("ALL_PROXY");
    }
    if (proxy.empty() || ListNamesHost(bypass, host)) return "";
    return ProxyHostAndPort(proxy);
}

}  // namespace urlclient
