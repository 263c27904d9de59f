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
using std::chrono::milliseconds;

struct WordingCase {
    const char* strName;
    Failure udtFailure;
    QStringList lstNames;   // each must be in the words
    QStringList lstAbsent;  // none may be
};

Failure Make(Kind kind, void (*fill)(Failure&) = nullptr) {
    Failure udt;
    udt.kind = kind;
    udt.host = "www.example.jp";
    udt.text = "libcurl's words";
    if (fill) fill(udt);
    return udt;
}

TEST(DescribeFailure, NamesTheRightThings) {
    const QString strServer = QStringLiteral("サーバー「www.example.jp」");
    const QString strProxy = QStringLiteral("プロキシ「proxy.example.jp:8080」");
    const QString strHostAlone = QStringLiteral("www.example.jp");
    const auto viaProxy = [](Failure& f) { f.proxy = "proxy.example.jp:8080"; };
    const WordingCase cases[] = {
        {"host not found", Make(Kind::kHostNotFound), {strServer}, {QStringLiteral("プロキシ")}},
        {"proxy not found",
         Make(Kind::kProxyNotFound, viaProxy),
         {strProxy, QStringLiteral("http_proxy")},
         {strHostAlone}},
        {"connection refused",
         Make(Kind::kConnectionRefused),
         {strServer, QStringLiteral("ポート")},
         {QStringLiteral("プロキシ")}},
        {"proxy refuses connections",
         Make(Kind::kProxyConnectionRefused, viaProxy),
         {strProxy, QStringLiteral("https_proxy")},
         {strHostAlone, QStringLiteral("URL")}},
        {"proxy unreachable",
         Make(Kind::kProxyCouldNotConnect, viaProxy),
         {strProxy},
         {strHostAlone}},
        {"server silent",
         Make(Kind::kTimedOut, [](Failure& f) { f.time_limit = milliseconds(60000); }),
         {strServer + QStringLiteral("から60秒")},
         {QStringLiteral("プロキシ")}},
        {"proxy silent",
         Make(Kind::kProxyTimedOut,
              [](Failure& f) {
                  f.proxy = "proxy.example.jp:8080";
                  f.time_limit = milliseconds(300);
              }),
         {strProxy + QStringLiteral("から0.3秒")},
         {strHostAlone}},
        {"proxy wants a login",
         Make(Kind::kProxyNeedsLogin,
              [](Failure& f) {
                  f.proxy = "proxy.example.jp:8080";
                  f.proxy_status = 407;
              }),
         {strProxy, QStringLiteral("407"), QStringLiteral("パスワード"),
          QStringLiteral("http://ユーザー名:パスワード@proxy.example.jp:8080")},
         {strHostAlone}},
        {"proxy forbids the tunnel",
         Make(Kind::kProxyRefused,
              [](Failure& f) {
                  f.proxy = "proxy.example.jp:8080";
                  f.proxy_status = 403;
              }),
         {strProxy, QStringLiteral("403")},
         {strHostAlone, QStringLiteral("パスワード")}},
        {"cut through a proxy", Make(Kind::kCutOff, viaProxy), {strProxy}, {strHostAlone}},
        {"no certificate store",
         Make(Kind::kNoCertificateStore),
         {QStringLiteral("ca-certificates")},
         {strServer}},
        {"self-signed",
         Make(Kind::kCertificate,
              [](Failure& f) { f.certificate = Failure::Certificate::kSelfSigned; }),
         {QStringLiteral("自己署名")},
         {QStringLiteral("発行元")}},
        {"unknown issuer",
         Make(Kind::kCertificate,
              [](Failure& f) { f.certificate = Failure::Certificate::kUnknownIssuer; }),
         {QStringLiteral("発行元")},
         {QStringLiteral("自己署名")}},
        {"name mismatch, Japanese domain",
         Make(Kind::kCertificate,
              [](Failure& f) {
                  f.certificate = Failure::Certificate::kNameMismatch;
                  f.host = "xn--r8jz45g.jp";
              }),
         {QStringLiteral("「例え.jp」")},
         {QStringLiteral("xn--")}},
        {"redirect to ftp",
         Make(Kind::kRedirectScheme, [](Failure& f) { f.scheme = "ftp"; }),
         {QStringLiteral("リダイレクト"), QStringLiteral("「ftp」")},
         {QStringLiteral("http、https、ftp")}},
        {"head too large", Make(Kind::kHeadTooLarge), {strServer, QStringLiteral("ヘッダー")}, {}},
        {"too large",
         Make(Kind::kTooLarge, [](Failure& f) { f.size_limit = std::uint64_t{256} << 20; }),
         {QStringLiteral("256MB")},
         {}},
        {"empty page",
         Make(Kind::kEmptyBody, [](Failure& f) { f.http_status = 204; }),
         {QStringLiteral("204")},
         {}},
        {"no memory to receive",
         Make(Kind::kNoMemory),
         {QStringLiteral("受信")},
         {QStringLiteral("変換")}},
        {"no memory to convert", Make(Kind::kNoMemoryToConvert), {QStringLiteral("変換")}, {}},
        {"zero byte first", Make(Kind::kZeroByte), {QStringLiteral("ゼロのバイト")}, {}},
        {"stopped", Make(Kind::kStopped), {QStringLiteral("中止")}, {}},
        {"cut part-way",
         Make(Kind::kCutOff, [](Failure& f) { f.partial_bytes = 1000; }),
         {QStringLiteral("完全ではありません"), QStringLiteral("1000バイト")},
         {QStringLiteral("\n")}},
        {"stalled part-way",
         Make(Kind::kTimedOut,
              [](Failure& f) {
                  f.partial_bytes = 1000;
                  f.time_limit = milliseconds(60000);
              }),
         {QStringLiteral("完全ではありません"), strServer + QStringLiteral("から60秒"),
          QStringLiteral("1000バイト")},
         {QStringLiteral("\n")}},
        {"zero byte part-way",
         Make(Kind::kZeroByte, [](Failure& f) { f.partial_bytes = 12; }),
         {QStringLiteral("完全ではありません"), QStringLiteral("12バイト目")},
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
    EXPECT_EQ(DescribeFailure(Failure{}), QString());
}

// The README promises a cap of 256 MiB and a stall time of 60 s; every test sets its own limits,
// so only this holds the window's defaults to them.
TEST(DescribeFailure, WindowDefaultsAreThoseTheReadmePromises) {
    Failure udtStall = Make(Kind::kTimedOut);
    udtStall.time_limit = urlclient::Limits{}.stall_timeout;
    EXPECT_TRUE(DescribeFailure(udtStall).contains(QStringLiteral("60秒")));
    const urlclient::Limits udtDefaults = Form1().udtLimits;
    EXPECT_EQ(udtDefaults.stall_timeout, milliseconds(60000));
    EXPECT_EQ(udtDefaults.connect_timeout, milliseconds(60000));
    EXPECT_EQ(udtDefaults.max_body_bytes, std::uint64_t{256} << 20);
}

}  // namespace
