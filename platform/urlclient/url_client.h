#pragma once

// The program's URL client: a session, a URL opened in it, reads of its body, and the closing of
// both. Built on libcurl; only this folder sees libcurl's headers.
//
// A session and the URLs opened in it belong to one thread at a time. Handles close when their
// owners go out of scope; a URL handle must be closed before the session it was opened in.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace urlclient {

// Sets up libcurl for the whole program and tears it down at the end. Create exactly one, in
// main(), before any other thread starts. Sessions open only while it lives and only if it could
// set libcurl up: before it, after it and after a failed set-up, OpenSession returns null.
class GlobalInit {
public:
    GlobalInit();
    ~GlobalInit();
    GlobalInit(const GlobalInit&) = delete;
    GlobalInit& operator=(const GlobalInit&) = delete;
    // Whether libcurl could be set up.
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// One way to a server: straight, or through one proxy.
struct Proxy {
    // As libcurl takes it: "http://host:port", "http://user:password@host:port" (%-encoded),
    // "socks5h://host:port", ...; empty: straight to the server.
    std::string url;
    // A user name and password given apart from `url`, as they are (not %-encoded); empty: none.
    // Either way they are given in whatever scheme the proxy asks for (Basic, Digest, NTLM, ...).
    std::string user;
    std::string password;
};

// The ways to `url` (as it is sent), in the order to try them; empty: straight to the server.
// Called on the thread that opens a URL, for that URL and for each redirect's target. It may take
// its time (it may ask the desktop's settings), and should give up, with any answer, once the
// session's StopSignal is stopped.
using ProxyChooser = std::function<std::vector<Proxy>(const std::string& url)>;

// How long the client waits, and how much it takes, before it gives up on a transfer.
struct Limits {
    std::chrono::milliseconds connect_timeout{60000};  // to establish a connection
    std::chrono::milliseconds stall_timeout{60000};    // with nothing arriving, once connected
    std::uint64_t max_body_bytes = std::uint64_t{256} << 20;  // after decoding
    std::uint64_t max_head_bytes = std::uint64_t{1} << 20;    // all response heads together
};

// How many redirects a request follows before it gives up.
inline constexpr int kMaxRedirects = 10;

// Lets another thread stop a session's transfers: once Stop() is called, the transfer in progress
// ends within a moment wherever it waits (for a name, a connection, a head or a body), and every
// later open or read of the session fails as stopped. Give it to a session through
// SessionOptions::stop; it must outlive the session.
class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Safe to call from any thread, any number of times.
    void Stop();
    bool Stopped() const { return stopped_; }

private:
    friend class UrlHandle;
    // The transfers that wait in libcurl and must be woken (libcurl's multi handles).
    void Attach(void* multi);
    void Detach(void* multi);

    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::vector<void*> waiting_;
};

// How a session's transfer is going, for another thread to show while it runs. The transfer only
// stores in it; give it to a session through SessionOptions::progress. It must outlive the session.
struct TransferProgress {
    std::atomic<bool> answered{false};       // the response head has come; the body is arriving
    std::atomic<std::uint64_t> received{0};  // body bytes so far, as they came on the wire
    std::atomic<std::uint64_t> expected{0};  // the body's length on the wire, if declared; else 0

    // The proxy the request is going through now, as "host:port"; empty: straight to the server.
    std::string Proxy() const;
    void SetProxy(std::string host_and_port);

private:
    mutable std::mutex mutex_;
    std::string proxy_;
};

// Why the URL client brought nothing, or only part of a body: plain facts, from the layer that
// finds them; only `text` is libcurl's own wording (English). The layers above keep it as it is and
// add their own reasons beside it.
struct Failure {
    enum class Kind {
        kNone,               // the body came whole
        kNoSession,          // libcurl is not set up, or the session's resources cannot be had
        kBadUrl,             // not a URL
        kUnsupportedScheme,  // a scheme other than http, https, ftp: `scheme`
        kRedirectScheme,     // a redirect to a scheme that is not followed (only http, https are)
        kHostNotFound,       // the server's name does not resolve: `host`
        kConnectionRefused,  // nobody listens at the server's address and port
        kCouldNotConnect,    // no connection to the server for another reason (no route, ...)
        kTimedOut,           // no answer from the server within `time_limit`
        kProxyNotFound,      // the proxy's name does not resolve: `proxy`
        kProxyConnectionRefused,  // nobody listens at the proxy's address and port
        kProxyCouldNotConnect,    // no connection to the proxy for another reason
        kProxyTimedOut,           // no answer from the proxy within `time_limit`
        kProxyNeedsLogin,         // the proxy wants a user name and password (407)
        kProxyRefused,            // the proxy refused the tunnel with `proxy_status`
        kCertificate,             // the server's certificate is not trusted: `certificate` says why
        kNoCertificateStore,      // this machine's store of trusted certificates is missing or
                                  // unreadable
        kOutdatedTls,             // the server offers only a TLS version older than 1.2
        kTls,                     // the TLS negotiation failed otherwise
        kTooManyRedirects,        // more than kMaxRedirects
        kTooLarge,                // the body passed `size_limit`
        kHeadTooLarge,            // the response head passed what the client accepts
        kCutOff,                  // the connection ended early, or brought no response at all
        kNoMemory,                // memory to receive the page could not be had
        kStopped,                 // stopped through the session's StopSignal (Esc)
        kOther,                   // anything else: `text` says what
    };
    enum class Certificate {
        kOther,          // `text` says why
        kSelfSigned,     // signed by itself (or a chain ending in a certificate that is)
        kExpired,        // past its end date
        kUnknownIssuer,  // signed by an authority that is not trusted here
        kNameMismatch,   // issued for another name than the server's
    };

    Kind kind = Kind::kNone;
    Certificate certificate = Certificate::kOther;  // kCertificate
    int curl_code = 0;                              // libcurl's CURLcode
    std::string text;    // libcurl's error text (English), as specific as libcurl has it
    std::string host;    // the host last tried (after redirects), as libcurl parsed it
    std::string scheme;  // the scheme last tried; kRedirectScheme: the one redirected to
    // The proxy the last request went through, as "host:port" (never its user name or password);
    // empty when it went straight to the server.
    std::string proxy;
    int proxy_status = 0;                     // kProxyNeedsLogin, kProxyRefused: its answer
    std::chrono::milliseconds time_limit{0};  // kTimedOut, kProxyTimedOut: the time that passed
    std::uint64_t size_limit = 0;             // kTooLarge: Limits::max_body_bytes
};

struct SessionOptions {
    std::string agent;  // sent as User-Agent
    // Which proxies each request tries; null: every request goes straight to the server. The
    // client never takes a proxy from anywhere else (the proxy variables included).
    ProxyChooser proxies;
    // PEM file of CAs to trust instead of the system store; empty: the system store. The program
    // leaves it empty; tests name a CA of their own.
    std::string ca_file;
    Limits limits;
    StopSignal* stop = nullptr;  // when set, stops the session's transfers from another thread
    TransferProgress* progress = nullptr;  // when set, counts the transfers as they go
    // How much of a body the client takes ahead of the reads before the transfer waits for them
    // (a compressed body is always taken as it comes). Small enough to stay in the cache.
    std::size_t read_ahead = std::size_t{256} << 10;
};

class Session;
class UrlHandle;
struct SessionCloser {
    void operator()(Session* session) const;
};
struct UrlCloser {
    void operator()(UrlHandle* url) const;
};
using SessionPtr = std::unique_ptr<Session, SessionCloser>;
using UrlPtr = std::unique_ptr<UrlHandle, UrlCloser>;

// Opens a session. Returns null when libcurl is not set up (see GlobalInit), or when the session's
// own resources cannot be had.
SessionPtr OpenSession(const SessionOptions& options);
// The same, saying why in `failure` when it returns null.
SessionPtr OpenSession(const SessionOptions& options, Failure& failure);

// Flags for OpenUrl.
inline constexpr unsigned kReload = 1;  // no cached copy: ask intermediaries to revalidate too

// Sends the request for `url` (UTF-8; characters outside ASCII are sent as a browser sends them:
// the host through IDNA, the rest percent-encoded) and waits for the response head, following up
// to 10 redirects to http or https. Allowed schemes: http, https, ftp. Each request (the first and
// each redirect's) goes the ways SessionOptions::proxies gives for its URL, in order: the next is
// tried when a proxy's name does not resolve, it refuses the connection or does not answer it; a
// proxy that answered (with a refusal too) is the last tried.
// Returns null when the address is bad, the scheme not allowed, the name does not resolve, the
// connection or the TLS negotiation fails (certificates are verified), the redirects loop, or the
// server stalls before its head is complete, or the session's StopSignal stops it. Any status
// (an error page too) gives a handle.
UrlPtr OpenUrl(Session& session, std::string_view url, unsigned flags);
// The same, saying why in `failure` when it returns null.
UrlPtr OpenUrl(Session& session, std::string_view url, unsigned flags, Failure& failure);

enum class ReadStatus {
    kOk,        // `bytes` delivered; 0 bytes means the body has ended
    kFailed,    // the transfer broke (cut, stalled past the stall time, bad encoding, ...)
    kTooLarge,  // the body passed Limits::max_body_bytes
};

struct ReadResult {
    ReadStatus status;
    std::size_t bytes;
    Failure failure;  // why, when the status is not kOk
};

// Reads up to `dest.size()` bytes of the decoded body into `dest`. Blocks until at least one byte
// has arrived or the transfer has ended. After a failure every later read fails as well; once the
// session's StopSignal is stopped, every read fails as stopped, even with body bytes still held,
// unless the whole body had already arrived: a page that came whole is never dropped.
ReadResult Read(UrlHandle& url, std::span<std::uint8_t> dest);

// The HTTP status of the final response (after redirects); 0 for other schemes.
int ResponseStatus(UrlHandle& url);

// The body length the server declared (Content-Length), when it declared one and it is within
// Limits::max_body_bytes. Only a hint: a compressed body decodes to a different length, and a
// server may send less.
std::optional<std::uint64_t> DeclaredLength(UrlHandle& url);

// Connections to http and https servers (not ftp) are kept open after a transfer that ended whole,
// for a later session's request to the same server through the same proxy, for a minute idle at
// most, four at most; with them, for the life of the program (while a GlobalInit lives), the
// cookies the servers set, the names looked up and the TLS sessions, in memory alone. This closes
// the connections kept now, unless a URL is using them; they close anyway when the last GlobalInit
// ends, without waiting for the servers. For tests that count what transfers leave open.
void CloseKeptConnections();

// The scheme (lower case) and host of `url` as the client parses it; empty where it cannot.
struct UrlParts {
    std::string scheme;
    std::string host;
};
UrlParts PartsOf(std::string_view url);

// A proxy's URL (as in Proxy::url) as a user may see it: "host:port", without a user name or
// password; libcurl's default port (1080; 443 for an https proxy) where it names none. Empty for
// an empty url.
std::string ProxyHostAndPort(std::string_view proxy_url);

// Percent-encodes what a browser would in the parts after the host (bytes outside ASCII, spaces,
// controls, quotes, angle brackets, backquotes and braces), turns a host outside ASCII into its
// IDNA (xn--) form, and drops the fragment. Already-encoded "%xx" sequences are kept.
std::string EncodeUrl(std::string_view url);

}  // namespace urlclient
