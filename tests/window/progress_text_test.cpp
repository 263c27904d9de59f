// The byte counts and rates that a running fetch shows, at the edges of their units.

#include "window/progress_text.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/print_qstring.h"

namespace {

TEST(ProgressText, BytesAndRatesReadAsAPersonReadsThem) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * kKiB;
    const struct {
        std::uint64_t lngBytes;
        const char16_t* strShown;
    } cases[] = {
        {0, u"0バイト"},
        {1023, u"1023バイト"},
        {1024, u"1.0KB"},
        {10 * kKiB - 52, u"9.9KB"},  // 9.949...: still one decimal
        {10 * kKiB - 51, u"10KB"},   // 9.950...: rounds to ten, shown whole
        {kMiB - 513, u"1023KB"},     // 1023.499...
        {kMiB - 512, u"1.0MB"},      // 1023.5 would read 1024KB: the next unit instead
        {kMiB, u"1.0MB"},
        {256 * kMiB, u"256MB"},  // the cap on a page
        {256 * kMiB + 1, u"256MB"},
    };
    for (const auto& cas : cases)
        EXPECT_EQ(ByteCountText(cas.lngBytes), QString::fromUtf16(cas.strShown)) << cas.lngBytes;
    EXPECT_EQ(RateText(0.0), QStringLiteral("0バイト/秒"));
    EXPECT_EQ(RateText(1536.0), QStringLiteral("1.5KB/秒"));
}

TEST(ProgressText, ReceivingShowsTheShareOnlyWhereTheLengthIsKnown) {
    FetchProgress udt;
    udt.phase = FetchProgress::Phase::kReceiving;
    udt.strHost = QStringLiteral("www.example.jp");
    udt.lngReceived = 512 * 1024;
    udt.dblBytesPerSecond = 100 * 1024;
    const QString strUnknown = DescribeProgress(udt);
    EXPECT_TRUE(strUnknown.contains(QStringLiteral("512KB"))) << strUnknown.toStdString();
    EXPECT_TRUE(strUnknown.contains(QStringLiteral("100KB/秒"))) << strUnknown.toStdString();
    EXPECT_TRUE(strUnknown.contains(QStringLiteral("Esc"))) << strUnknown.toStdString();
    EXPECT_FALSE(strUnknown.contains(u'%')) << strUnknown.toStdString();
    udt.lngExpected = 2 * 1024 * 1024;
    const QString strKnown = DescribeProgress(udt);
    EXPECT_TRUE(strKnown.contains(QStringLiteral("512KB / 2.0MB（25%）")))
        << strKnown.toStdString();
}

// Whom a fetch waits for: the server, or the proxy and where it came from, never the proxy's
// password; and, before that, the settings.
TEST(ProgressText, WaitingNamesWhomItWaitsFor) {
    using Origin = Module1::ProxyOrigin;
    const struct {
        const char* strName;
        FetchProgress::Phase phase;
        const char* strProxy;
        Origin udtOrigin;
        QStringList lstNames;
        QStringList lstAbsent;
    } cases[] = {
        {"straight",
         FetchProgress::Phase::kConnecting,
         "",
         {},
         {QStringLiteral("サーバー「www.example.jp」")},
         {QStringLiteral("プロキシ")}},
        {"through a proxy variable",
         FetchProgress::Phase::kConnecting,
         "proxy.example.jp:8080",
         {Origin::Kind::kVariable, "https_proxy", "", false},
         {QStringLiteral("プロキシ「proxy.example.jp:8080」"), QStringLiteral("「www.example.jp」"),
          QStringLiteral("環境変数 https_proxy")},
         {QStringLiteral("サーバー「")}},
        {"through the desktop's proxy",
         FetchProgress::Phase::kConnecting,
         "proxy.example.jp:8080",
         {Origin::Kind::kDesktop, "", "", false},
         {QStringLiteral("プロキシ「proxy.example.jp:8080」"),
          QStringLiteral("デスクトップのプロキシの設定")},
         {QStringLiteral("環境変数")}},
        {"through a PAC file's proxy",
         FetchProgress::Phase::kConnecting,
         "proxy.example.jp:8080",
         {Origin::Kind::kPacFile, "", "http://u:secret@pac.example.jp/p.pac", false},
         {QStringLiteral("プロキシ「proxy.example.jp:8080」"),
          QStringLiteral("「http://pac.example.jp/p.pac」")},
         {QStringLiteral("secret")}},
        {"reading the settings",
         FetchProgress::Phase::kFindingProxy,
         "",
         {},
         {QStringLiteral("プロキシの設定"), QStringLiteral("「www.example.jp」"),
          QStringLiteral("Esc")},
         {}},
    };
    for (const auto& cas : cases) {
        FetchProgress udt;
        udt.phase = cas.phase;
        udt.strHost = QStringLiteral("www.example.jp");
        udt.strProxy = QString::fromUtf8(cas.strProxy);
        udt.udtOrigin = cas.udtOrigin;
        const QString strWords = DescribeProgress(udt);
        for (const QString& strName : cas.lstNames)
            EXPECT_TRUE(strWords.contains(strName))
                << cas.strName << ": " << strWords.toStdString();
        for (const QString& strName : cas.lstAbsent)
            EXPECT_FALSE(strWords.contains(strName))
                << cas.strName << ": " << strWords.toStdString();
    }
}

}  // namespace
