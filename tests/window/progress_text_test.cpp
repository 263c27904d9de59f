// The byte counts and rates that a running fetch shows, at the edges of their units.

#include "window/progress_text.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <utility>
#include <vector>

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

// The rate shown: bytes a second over about the last two seconds, none before half a second.
TEST(ProgressText, RateIsTheLastTwoSecondsBytesASecond) {
    constexpr std::uint64_t kKiB = 1024;
    const struct {
        const char* strName;
        std::vector<std::pair<qint64, std::uint64_t>> lstCounts;  // milliseconds, bytes so far
        const char16_t* strShown;                                 // null: no rate yet
    } cases[] = {
        {"not before half a second", {{0, 0}, {499, 100 * kKiB}}, nullptr},
        {"a second's worth, not a millisecond's", {{0, 0}, {500, 50 * kKiB}}, u"100KB/秒"},
        {"the last two seconds, not since the start",
         {{0, 0},
          {1000, 10000 * kKiB},
          {2000, 10010 * kKiB},
          {3000, 10020 * kKiB},
          {4000, 10030 * kKiB}},
         u"10KB/秒"},
        {"nothing lately",
         {{0, 0}, {1000, 100 * kKiB}, {3000, 100 * kKiB}, {5500, 100 * kKiB}},
         u"0バイト/秒"},
        {"a count that starts over (a redirect's target)",
         {{0, 50 * kKiB}, {600, 60 * kKiB}, {700, 0}, {1200, 10 * kKiB}},
         u"20KB/秒"},
    };
    for (const auto& cas : cases) {
        RecentRate udtRate;
        for (const auto& [lngAt, lngBytes] : cas.lstCounts) udtRate.Add(lngAt, lngBytes);
        const double dblRate = udtRate.BytesPerSecond();
        if (cas.strShown == nullptr) {
            EXPECT_LT(dblRate, 0.0) << cas.strName;
            continue;
        }
        EXPECT_EQ(RateText(dblRate), QString::fromUtf16(cas.strShown)) << cas.strName;
    }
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

// Whom a fetch waits for: the proxy and where it came from, never the proxy's password; and,
// before that, the settings. The server alone is named in the real window's test of a slow page.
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
