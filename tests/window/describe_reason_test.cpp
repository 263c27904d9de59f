// What each failure says: not the whole sentence, but that it names the right things (the server
// or the proxy, the limit, the status, the package) and not the wrong ones.

#include "window/describe_reason.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>

#include "tests/support/print_qstring.h"
#include "window/form1.h"

namespace {

using Failure = urlclient::Failure;
using Kind = Failure::Kind;
using Origin = Module1::ProxyOrigin;
using std::chrono::milliseconds;

struct WordingCase {
    const char* strName;
    FetchFailure udtFailure;
    QStringList lstNames;   // each must be in the words
    QStringList lstAbsent;  // none may be
};

// What the URL client said, as the window gets it through the download.
FetchFailure Client(Kind kind, void (*fill)(FetchFailure&) = nullptr) {
    FetchFailure udt;
    udt.udtDownload.kind = Module1::DownloadFailure::Kind::kClient;
    udt.udtDownload.client.kind = kind;
    udt.udtDownload.client.host = "www.example.jp";
    udt.udtDownload.client.text = "libcurl's words";
    if (fill) fill(udt);
    return udt;
}

FetchFailure Download(Module1::DownloadFailure::Kind kind) {
    FetchFailure udt;
    udt.udtDownload.kind = kind;
    return udt;
}

FetchFailure Window(FetchFailure::Kind kind) {
    FetchFailure udt;
    udt.kind = kind;
    return udt;
}

void ViaProxy(FetchFailure& f) {
    f.udtDownload.client.proxy = "proxy.example.jp:8080";
    f.udtDownload.origin.kind = Origin::Kind::kVariable;
    f.udtDownload.origin.variable = "https_proxy";
}

void ViaDesktopProxy(FetchFailure& f) {
    f.udtDownload.client.proxy = "proxy.example.jp:8080";
    f.udtDownload.origin.kind = Origin::Kind::kDesktop;
}

void ViaPacProxy(FetchFailure& f) {
    f.udtDownload.client.proxy = "proxy.example.jp:8080";
    f.udtDownload.origin.kind = Origin::Kind::kPacFile;
    f.udtDownload.origin.pac_url = "http://user:secret@wpad.example.jp/proxy.pac";
}

TEST(DescribeFailure, NamesTheRightThings) {
    const QString strServer = QStringLiteral("サーバー「www.example.jp」");
    const QString strProxy = QStringLiteral("プロキシ「proxy.example.jp:8080」");
    const QString strHostAlone = QStringLiteral("www.example.jp");
    const QString strPac = QStringLiteral("「http://wpad.example.jp/proxy.pac」");
    const WordingCase cases[] = {
        {"host not found", Client(Kind::kHostNotFound), {strServer}, {QStringLiteral("プロキシ")}},
        // What the server should do about it, in the user's words, not OpenSSL's.
        {"server offers only an outdated TLS",
         Client(Kind::kOutdatedTls),
         {strServer, QStringLiteral("古い"), QStringLiteral("安全ではありません")},
         {QStringLiteral("libcurl's words")}},
        {"other TLS failure",
         Client(Kind::kTls),
         {strServer, QStringLiteral("libcurl's words")},
         {QStringLiteral("古い")}},
        {"proxy not found",
         Client(Kind::kProxyNotFound, ViaProxy),
         {strProxy, QStringLiteral("環境変数 https_proxy")},
         {strHostAlone}},
        {"connection refused",
         Client(Kind::kConnectionRefused),
         {strServer, QStringLiteral("ポート")},
         {QStringLiteral("プロキシ")}},
        {"proxy from the desktop refuses connections",
         Client(Kind::kProxyConnectionRefused, ViaDesktopProxy),
         {strProxy, QStringLiteral("デスクトップのプロキシの設定")},
         {strHostAlone, QStringLiteral("URL"), QStringLiteral("環境変数")}},
        {"proxy from a PAC file unreachable",
         Client(Kind::kProxyCouldNotConnect, ViaPacProxy),
         {strProxy, QStringLiteral("プロキシ自動設定ファイル") + strPac},
         {strHostAlone, QStringLiteral("secret"), QStringLiteral("環境変数")}},
        {"server silent",
         Client(Kind::kTimedOut,
                [](FetchFailure& f) { f.udtDownload.client.time_limit = milliseconds(60000); }),
         {strServer + QStringLiteral("から60秒")},
         {QStringLiteral("プロキシ")}},
        {"proxy silent",
         Client(Kind::kProxyTimedOut,
                [](FetchFailure& f) {
                    ViaProxy(f);
                    f.udtDownload.client.time_limit = milliseconds(300);
                }),
         {strProxy + QStringLiteral("から0.3秒")},
         {strHostAlone}},
        {"proxy from a variable wants a login",
         Client(Kind::kProxyNeedsLogin,
                [](FetchFailure& f) {
                    ViaProxy(f);
                    f.udtDownload.client.proxy_status = 407;
                }),
         {strProxy, QStringLiteral("407"), QStringLiteral("パスワード"),
          QStringLiteral("https_proxy に http://ユーザー名:パスワード@proxy.example.jp:8080")},
         {strHostAlone}},
        {"proxy from the desktop wants a login",
         Client(Kind::kProxyNeedsLogin,
                [](FetchFailure& f) {
                    ViaDesktopProxy(f);
                    f.udtDownload.client.proxy_status = 407;
                }),
         {strProxy, QStringLiteral("407"), QStringLiteral("デスクトップのプロキシの設定")},
         {strHostAlone, QStringLiteral("環境変数")}},
        {"proxy forbids the tunnel",
         Client(Kind::kProxyRefused,
                [](FetchFailure& f) {
                    ViaProxy(f);
                    f.udtDownload.client.proxy_status = 403;
                }),
         {strProxy, QStringLiteral("403")},
         {strHostAlone, QStringLiteral("パスワード")}},
        {"cut through a proxy", Client(Kind::kCutOff, ViaProxy), {strProxy}, {strHostAlone}},
        {"PAC file unreadable, then the server refused",
         Client(Kind::kConnectionRefused,
                [](FetchFailure& f) {
                    f.udtDownload.origin.pac_url = "http://user:secret@wpad.example.jp/proxy.pac";
                    f.udtDownload.origin.pac_unreadable = true;
                }),
         {strServer, QStringLiteral("プロキシ自動設定ファイル") + strPac, QStringLiteral("直接")},
         {QStringLiteral("secret")}},
        {"no certificate store",
         Client(Kind::kNoCertificateStore),
         {QStringLiteral("（sudo apt install ca-certificates）")},
         {strServer}},
        {"self-signed",
         Client(Kind::kCertificate,
                [](FetchFailure& f) {
                    f.udtDownload.client.certificate = Failure::Certificate::kSelfSigned;
                }),
         {QStringLiteral("自己署名")},
         {QStringLiteral("発行元")}},
        {"expired",
         Client(Kind::kCertificate,
                [](FetchFailure& f) {
                    f.udtDownload.client.certificate = Failure::Certificate::kExpired;
                }),
         {QStringLiteral("有効期限")},
         {QStringLiteral("自己署名"), QStringLiteral("発行元")}},
        {"unknown issuer",
         Client(Kind::kCertificate,
                [](FetchFailure& f) {
                    f.udtDownload.client.certificate = Failure::Certificate::kUnknownIssuer;
                }),
         {QStringLiteral("発行元")},
         {QStringLiteral("自己署名")}},
        {"name mismatch, Japanese domain",
         Client(Kind::kCertificate,
                [](FetchFailure& f) {
                    f.udtDownload.client.certificate = Failure::Certificate::kNameMismatch;
                    f.udtDownload.client.host = "xn--r8jz45g.jp";
                }),
         {QStringLiteral("「例え.jp」")},
         {QStringLiteral("xn--")}},
        {"redirect to ftp",
         Client(Kind::kRedirectScheme,
                [](FetchFailure& f) { f.udtDownload.client.scheme = "ftp"; }),
         {QStringLiteral("リダイレクト"), QStringLiteral("「ftp」")},
         {QStringLiteral("http、https、ftp")}},
        {"head too large",
         Client(Kind::kHeadTooLarge),
         {strServer, QStringLiteral("ヘッダー")},
         {}},
        {"too large",
         Client(
             Kind::kTooLarge,
             [](FetchFailure& f) { f.udtDownload.client.size_limit = std::uint64_t{256} << 20; }),
         {QStringLiteral("256MB")},
         {}},
        {"empty page",
         [] {
             FetchFailure f = Download(Module1::DownloadFailure::Kind::kEmptyBody);
             f.udtDownload.http_status = 204;
             return f;
         }(),
         {QStringLiteral("204")},
         {}},
        {"no memory to receive",
         Download(Module1::DownloadFailure::Kind::kNoMemory),
         {QStringLiteral("受信")},
         {QStringLiteral("変換")}},
        {"no memory to convert",
         Window(FetchFailure::Kind::kNoMemoryToConvert),
         {QStringLiteral("変換")},
         {}},
        {"zero byte first",
         Window(FetchFailure::Kind::kZeroByte),
         {QStringLiteral("ゼロのバイト")},
         {}},
        {"stopped", Client(Kind::kStopped), {QStringLiteral("中止")}, {}},
        {"cut part-way",
         Client(Kind::kCutOff, [](FetchFailure& f) { f.udtDownload.partial_bytes = 1000; }),
         {QStringLiteral("完全ではありません"), QStringLiteral("1000バイト")},
         {QStringLiteral("\n")}},
        {"stalled part-way",
         Client(Kind::kTimedOut,
                [](FetchFailure& f) {
                    f.udtDownload.partial_bytes = 1000;
                    f.udtDownload.client.time_limit = milliseconds(60000);
                }),
         {QStringLiteral("完全ではありません"), strServer + QStringLiteral("から60秒"),
          QStringLiteral("1000バイト")},
         {QStringLiteral("\n")}},
        {"zero byte part-way",
         [] {
             FetchFailure f = Window(FetchFailure::Kind::kZeroByte);
             f.lngShownBytes = 12;
             return f;
         }(),
         {QStringLiteral("完全ではありません"), QStringLiteral("12バイト目")},
         {QStringLiteral("\n"), QStringLiteral("接続")}},
        {"cut part-way, and a zero byte before the cut",
         Client(Kind::kCutOff,
                [](FetchFailure& f) {
                    f.udtDownload.partial_bytes = 1000;
                    f.kind = FetchFailure::Kind::kZeroByte;
                    f.lngShownBytes = 12;
                }),
         {QStringLiteral("12バイト目"), QStringLiteral("接続が切れました（1000バイトまで受信）")},
         {QStringLiteral("\n")}},
    };
    for (const WordingCase& cas : cases) {
        const QString strWords = DescribeFailure(cas.udtFailure);
        for (const QString& strName : cas.lstNames)
            EXPECT_TRUE(strWords.contains(strName))
                << cas.strName << ": " << strWords.toStdString();
        for (const QString& strName : cas.lstAbsent)
            EXPECT_FALSE(strWords.contains(strName))
                << cas.strName << ": " << strWords.toStdString();
    }
    EXPECT_EQ(DescribeFailure(FetchFailure{}), QString());
}

// The README promises a cap of 256 MiB and a stall time of 60 s; every test sets its own limits,
// so only this holds the window's defaults to them.
TEST(DescribeFailure, WindowDefaultsAreThoseTheReadmePromises) {
    const urlclient::Limits udtDefaults = Form1().udtLimits;
    EXPECT_EQ(udtDefaults.stall_timeout, milliseconds(60000));
    EXPECT_EQ(udtDefaults.connect_timeout, milliseconds(60000));
    EXPECT_EQ(udtDefaults.max_body_bytes, std::uint64_t{256} << 20);
}

}  // namespace
