// Go, from the click to the text shown, against a server started on 127.0.0.1 by each test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/urlclient/url_client.h"
#include "tests/support/ftp_server.h"
#include "tests/support/loopback_server.h"
#include "tests/support/print_qstring.h"
#include "tests/support/refusing_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tls_server.h"
#include "tests/window/japanese_pages.h"
#include "window/clean_url.h"
#include "window/form1.h"

using recvhtml::test::Gate;
using recvhtml::test::LoopbackServer;
using recvhtml::test::PatternBytes;
using recvhtml::test::Reply;
using recvhtml::test::Special;
using recvhtml::test::TlsServer;
using std::chrono::milliseconds;

namespace {

const urlclient::GlobalInit g_curl;

// The pages of japanese_pages.h as the window should show them, %1 standing for the charset
// named in the page and line breaks written as LF.
const char kMarkupText[] =
    "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%1\">\n"
    "<title>受信テスト</title>\n<style>p { color: red; }</style>\n</head>\n<body>\n"
    "<!-- コメント -->\n<p>日本語のページを受信して、タグを取り除きます。<br>\n"
    "表示、能力、ソフト、予定表。</p>\n<p>&quot;引用&quot;と&amp;記号</p>\n</body>\n</html>\n";
const char kMarkupStripped[] =
    "受信テスト日本語のページを受信して、タグを取り除きます。\r\n表示、能力、ソフト、予定表。"
    "\"引用\"と&記号";
const char kPlainText[] =
    "日本語のページを受信して、そのまま表示します。\n表示、能力、ソフト、予定表、構成、機能。\n"
    "漢字とひらがなとカタカナが混じった文章です。\n";
const char kPlainStripped[] =
    "日本語のページを受信して、そのまま表示します。表示、能力、ソフト、予定表、構成、機能。"
    "漢字とひらがなとカタカナが混じった文章です。";

QString WithCrLf(const char* strUtf8, const QString& strCharset = QString()) {
    QString str = QString::fromUtf8(strUtf8);
    if (!strCharset.isEmpty()) str = str.arg(strCharset);
    return str.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

// `strText` as a UTF-16 page of the given byte order, with its byte-order mark.
std::string Utf16Page(const QString& strText, bool blnBigEndian) {
    std::string bytPage;
    for (const QChar chr : QChar(0xFEFF) + strText) {
        const char bytHigh = static_cast<char>(chr.unicode() >> 8);
        const char bytLow = static_cast<char>(chr.unicode() & 0xFF);
        bytPage += blnBigEndian ? bytHigh : bytLow;
        bytPage += blnBigEndian ? bytLow : bytHigh;
    }
    return bytPage;
}

QString Tip(const QString& strShown) {
    return QString::number(strShown.size()) + QStringLiteral("文字");
}

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject {
    int* lngCount;
    explicit PaintCounter(int* count) : lngCount(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++*lngCount;
        return false;
    }
};

class Form1FetchTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<Form1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Types `url` into the URL box and clicks Go; the click returns when the fetch has ended.
    void Go(const std::string& url) {
        form->Text1->setText(QString::fromStdString(url));
        QTest::mouseClick(form->Command1, Qt::LeftButton);
    }

    NoProxySettings noProxySettings;
    LoopbackServer server;
    std::unique_ptr<Form1> form;
};

struct PageCase {
    const char* strName;
    std::string_view bytBody;
    QString strConverted;
    QString strStripped;
};

TEST_F(Form1FetchTest, JapanesePagesShowConvertedWithAndWithoutTags) {
    // Every other byte of these is zero: none of them ends the text.
    const QString strUtf16 = QString::fromUtf8(kMarkupText).arg(QStringLiteral("UTF-16"));
    const std::string bytUtf16Le = Utf16Page(strUtf16, false);
    const std::string bytUtf16Be = Utf16Page(strUtf16, true);
    const PageCase cases[] = {
        {"EUC-JP with markup", japanese_pages::kEucJpMarkup,
         WithCrLf(kMarkupText, QStringLiteral("EUC-JP")), QString::fromUtf8(kMarkupStripped)},
        {"Shift_JIS with markup", japanese_pages::kShiftJisMarkup,
         WithCrLf(kMarkupText, QStringLiteral("Shift_JIS")), QString::fromUtf8(kMarkupStripped)},
        {"EUC-JP text", japanese_pages::kEucJpPlain, WithCrLf(kPlainText),
         QString::fromUtf8(kPlainStripped)},
        {"Shift_JIS text", japanese_pages::kShiftJisPlain, WithCrLf(kPlainText),
         QString::fromUtf8(kPlainStripped)},
        {"UTF-16LE with markup", bytUtf16Le, WithCrLf(kMarkupText, QStringLiteral("UTF-16")),
         QString::fromUtf8(kMarkupStripped)},
        {"UTF-16BE with markup", bytUtf16Be, WithCrLf(kMarkupText, QStringLiteral("UTF-16")),
         QString::fromUtf8(kMarkupStripped)},
    };
    int lngPage = 0;
    for (const PageCase& cas : cases) {
        SCOPED_TRACE(cas.strName);
        const std::string strPath = "/page" + std::to_string(++lngPage);
        server.Serve(strPath, Reply::Ok(std::string(cas.bytBody)));
        form->CheckBox1->setChecked(true);

        Go(server.Url(strPath));
        EXPECT_EQ(form->strHtml, cas.strConverted);
        EXPECT_EQ(form->Text2->Text(), cas.strStripped);
        EXPECT_EQ(form->Text2->toolTip(), Tip(cas.strStripped));
        EXPECT_TRUE(form->Command1->isEnabled());

        // Unchecking shows the page as it came, markup and line breaks included.
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        EXPECT_EQ(form->Text2->Text(), cas.strConverted);
        EXPECT_EQ(form->Text2->toolTip(), Tip(cas.strConverted));
    }
    EXPECT_EQ(server.RequestCount(), std::size(cases));
    // Every connection the fetches opened has been closed again, or is kept for the next and
    // closes when let go.
    urlclient::CloseKeptConnections();
    EXPECT_TRUE(server.WaitUntilIdle());
}

TEST_F(Form1FetchTest, FetchWithTheBoxUncheckedShowsTheMarkup) {
    server.Serve("/", Reply::Ok(std::string(japanese_pages::kEucJpMarkup)));
    form->CheckBox1->setChecked(false);
    Go(server.Url("/"));
    const QString strExpected = WithCrLf(kMarkupText, QStringLiteral("EUC-JP"));
    EXPECT_EQ(form->Text2->Text(), strExpected);
    EXPECT_EQ(form->Text2->toolTip(), Tip(strExpected));
}

TEST_F(Form1FetchTest, SecondFetchReplacesTheFirst) {
    server.Serve("/long", Reply::Ok(std::string(japanese_pages::kShiftJisMarkup)));
    server.Serve("/short", Reply::Ok(std::string("<p>short</p>")));
    form->CheckBox1->setChecked(false);
    Go(server.Url("/long"));
    ASSERT_GT(form->strHtml.size(), 100);

    Go(server.Url("/short"));
    EXPECT_EQ(form->strHtml, QStringLiteral("<p>short</p>"));
    EXPECT_EQ(form->Text2->Text(), QStringLiteral("<p>short</p>"));
    EXPECT_EQ(form->Text2->toolTip(), QStringLiteral("12文字"));
}

struct NothingCase {
    const char* strName;
    std::string strUrl;       // typed into the URL box; empty: the box is emptied
    QStringList lstKeyWords;  // words of the placeholder that name the case
    urlclient::Limits udtLimits;
    const char* strHttpProxy = nullptr;  // http_proxy while the case is fetched; null: unset
};

urlclient::Limits StallAfter(milliseconds lngStall) {
    urlclient::Limits udtLimits;
    udtLimits.stall_timeout = lngStall;
    return udtLimits;
}

urlclient::Limits CapAt(std::uint64_t lngBytes) {
    urlclient::Limits udtLimits;
    udtLimits.max_body_bytes = lngBytes;
    return udtLimits;
}

// Whatever stopped the fetch, the box stays empty and says "0文字" as before, and its placeholder
// (what screen readers hear too) names the reason; the next page shown clears it.
TEST_F(Form1FetchTest, FetchThatBringsNothingSaysWhyInTheEmptyBox) {
    server.Serve("/page", Reply::Ok(std::string(japanese_pages::kEucJpPlain)));
    server.Serve("/204", Reply::Status(204, std::string()));
    Reply replySilent = Reply::Ok(std::string("never sent"));
    replySilent.special = Special::kNeverAnswer;
    server.Serve("/silent", replySilent);
    server.Serve("/loop", Reply::Redirect(302, "/loop"));
    // A declared length over the cap takes the path a page over 256 MiB takes, without sending it.
    server.Serve("/big", Reply::Ok(PatternBytes(128 << 10)));
    Reply replyCut = Reply::Ok(PatternBytes(1000));
    replyCut.cut_after = 0;
    server.Serve("/cut", replyCut);
    TlsServer tls;
    TlsServer tls10(recvhtml::test::TlsOffer::kOnlyTls10);
    recvhtml::test::FtpServer ftp("empty.html", "");
    const recvhtml::test::RefusingPort refusing;
    const std::uint16_t lngClosedPort = refusing.Port();
    const NothingCase cases[] = {
        {"empty URL", "", {QStringLiteral("URLが入力されていません")}, {}},
        {"host not found", "http://a..invalid/", {QStringLiteral("見つかりません")}, {}},
        {"connection refused",
         "http://127.0.0.1:" + std::to_string(lngClosedPort) + "/",
         {QStringLiteral("拒否")},
         {}},
        {"no answer in time",
         server.Url("/silent"),
         {QStringLiteral("応答"), QStringLiteral("0.2秒")},
         StallAfter(milliseconds(200))},
        {"certificate not trusted", tls.Url("/"), {QStringLiteral("自己署名")}, {}},
        {"server offers only TLS 1.0",
         tls10.Url("/"),
         {QStringLiteral("「127.0.0.1」"), QStringLiteral("古い")},
         {}},
        {"scheme not supported", "gopher://127.0.0.1/", {QStringLiteral("「gopher」")}, {}},
        {"not a URL", "no such scheme", {QStringLiteral("形式")}, {}},
        {"too many redirects", server.Url("/loop"), {QStringLiteral("リダイレクト")}, {}},
        {"body over the cap",
         server.Url("/big"),
         {QStringLiteral("大きすぎ"), QStringLiteral("64KB")},
         CapAt(64 << 10)},
        {"empty body", server.Url("/204"), {QStringLiteral("空"), QStringLiteral("204")}, {}},
        {"cut before the first byte", server.Url("/cut"), {QStringLiteral("切れ")}, {}},
        {"an empty ftp file: no status to quote",
         ftp.Url(),
         {QStringLiteral("受信したページは空でした。")},
         {}},
        // The proxy as libcurl goes to it, with the port it takes when none is written.
        {"a proxy variable's proxy not found",
         server.Url("/page"),
         {QStringLiteral("プロキシ「a..invalid:1080」が見つかりません"),
          QStringLiteral("環境変数 http_proxy")},
         {},
         "http://taro:secret@a..invalid"},
    };
    for (const NothingCase& cas : cases) {
        SCOPED_TRACE(cas.strName);
        // Something is shown first, so that emptying it shows; showing it clears the reason
        // the case before left.
        form->udtLimits = urlclient::Limits{};
        Go(server.Url("/page"));
        ASSERT_FALSE(form->Text2->Text().isEmpty());
        EXPECT_EQ(form->Text2->placeholderText(), QString());
        EXPECT_EQ(form->Text2->accessibleDescription(), QString());

        form->udtLimits = cas.udtLimits;
        {
            ScopedEnv envProxy("http_proxy", cas.strHttpProxy);
            Go(cas.strUrl);
        }
        EXPECT_TRUE(form->strHtml.isEmpty());
        EXPECT_TRUE(form->Text2->Text().isEmpty());
        EXPECT_EQ(form->Text2->toolTip(), QStringLiteral("0文字"));
        EXPECT_TRUE(form->Command1->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        const QString strReason = form->Text2->placeholderText();
        for (const QString& strWord : cas.lstKeyWords)
            EXPECT_TRUE(strReason.contains(strWord)) << strReason.toStdString();
        EXPECT_FALSE(strReason.contains(QStringLiteral("secret"))) << strReason.toStdString();
        EXPECT_EQ(form->Text2->accessibleDescription(), strReason);
    }
}

// A page that came only in part is shown as far as it came; the tooltip's first line still counts
// the characters shown, and its second line (what screen readers hear too) says the page is
// incomplete. A page whose text begins with a zero byte shows nothing and says why in the box.
TEST_F(Form1FetchTest, PageThatCameInPartSaysSoUnderItsCount) {
    Reply replyCut = Reply::Ok(std::string(5000, 'a'), "text/plain");
    replyCut.cut_after = 1000;
    server.Serve("/cut", replyCut);
    Reply replyStall = Reply::Ok(std::string(5000, 'b'), "text/plain");
    replyStall.stall_after = 1000;
    server.Serve("/stall", replyStall);
    server.Serve("/nul", Reply::Ok(std::string("abc\0def", 7), "text/plain"));
    // Its length header matches what is sent, so the connection ends as it should.
    const std::string strGzip = recvhtml::test::GzipBytes(std::string(5000, 'c'));
    Reply replyGzipCut = Reply::Ok(strGzip.substr(0, strGzip.size() - 3), "text/plain");
    replyGzipCut.headers.push_back({"Content-Encoding", "gzip"});
    server.Serve("/gzip-cut", replyGzipCut);
    server.Serve("/nul-first", Reply::Ok(std::string("\0abc", 4), "text/plain"));
    struct PartCase {
        const char* strName;
        std::string strPath;
        QString strShown;
        QStringList lstKeyWords;  // of the tooltip's second line
    } cases[] = {
        {"cut",
         "/cut",
         QString(1000, u'a'),
         {QStringLiteral("完全ではありません"), QStringLiteral("切れ"),
          QStringLiteral("（1000バイトまで受信）")}},
        {"stalled",
         "/stall",
         QString(1000, u'b'),
         {QStringLiteral("完全ではありません"), QStringLiteral("0.3秒"),
          QStringLiteral("（1000バイトまで受信）")}},
        {"compressed stream stopped short",
         "/gzip-cut",
         QString(5000, u'c'),
         {QStringLiteral("完全ではありません"), QStringLiteral("切れ")}},
        {"zero byte",
         "/nul",
         QStringLiteral("abc"),
         {QStringLiteral("完全ではありません"), QStringLiteral("3バイト目")}},
    };
    form->udtLimits = StallAfter(milliseconds(300));
    for (const PartCase& cas : cases) {
        SCOPED_TRACE(cas.strName);
        Go(server.Url(cas.strPath));
        EXPECT_EQ(form->Text2->Text(), cas.strShown);
        const QStringList lstTip = form->Text2->toolTip().split(u'\n');
        ASSERT_EQ(lstTip.size(), 2) << form->Text2->toolTip().toStdString();
        EXPECT_EQ(lstTip.at(0), Tip(cas.strShown));
        for (const QString& strWord : cas.lstKeyWords)
            EXPECT_TRUE(lstTip.at(1).contains(strWord)) << lstTip.at(1).toStdString();
        EXPECT_EQ(form->Text2->accessibleDescription(), lstTip.at(1));
        // Flipping the box keeps the word; a whole page clears it.
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        EXPECT_TRUE(form->Text2->toolTip().endsWith(lstTip.at(1)));
        form->CheckBox1->setChecked(true);
    }
    server.Serve("/whole", Reply::Ok(std::string("whole"), "text/plain"));
    Go(server.Url("/whole"));
    EXPECT_EQ(form->Text2->toolTip(), QStringLiteral("5文字"));
    EXPECT_EQ(form->Text2->accessibleDescription(), QString());

    Go(server.Url("/nul-first"));
    EXPECT_TRUE(form->Text2->Text().isEmpty());
    EXPECT_EQ(form->Text2->toolTip(), QStringLiteral("0文字"));
    EXPECT_TRUE(form->Text2->placeholderText().contains(QStringLiteral("ゼロのバイト")))
        << form->Text2->placeholderText().toStdString();
}

// While a slow page arrives, the empty box says whom the fetch waits for (the server, or the proxy
// with the server behind it and where the proxy came from, never its password), then how much has
// come (of how much, where the length was declared), how fast, and that Esc stops it; then the
// page replaces it. A fetch that runs past a third of a second shows it, at most ten times a
// second; a fast page shows none of it.
TEST_F(Form1FetchTest, SlowPageShowsHowTheFetchIsGoing) {
    using recvhtml::test::Framing;
    const std::string strBody(48 * 1024, 'x');
    recvhtml::test::LoopbackProxy proxy;
    const std::string strProxyVariable = "http://taro:secret@" + proxy.Address();
    const struct {
        const char* strName;
        Framing framing;
        const char* strHttpProxy;  // null: unset
        QStringList lstWaiting;    // in the line shown while the answer is held back
        QStringList lstAbsent;
    } cases[] = {
        {"straight, length declared",
         Framing::kContentLength,
         nullptr,
         {QStringLiteral("サーバー「127.0.0.1」の応答を待っています")},
         {QStringLiteral("プロキシ")}},
        {"through a variable's proxy, length not declared",
         Framing::kChunked,
         strProxyVariable.c_str(),
         {QStringLiteral("プロキシ「%1」").arg(QString::fromStdString(proxy.Address())),
          QStringLiteral("接続先「127.0.0.1」"), QStringLiteral("環境変数 http_proxy")},
         {QStringLiteral("secret"), QStringLiteral("サーバー「")}},
    };
    for (const auto& cas : cases) {
        SCOPED_TRACE(cas.strName);
        ScopedEnv envProxy("http_proxy", cas.strHttpProxy);
        const bool blnDeclared = cas.framing == Framing::kContentLength;
        auto gate = std::make_shared<Gate>();
        Reply reply = Reply::Ok(strBody, "text/plain");
        reply.framing = cas.framing;
        reply.drip = milliseconds(40);
        reply.drip_size = 2048;
        reply.gate = gate;
        server.Serve("/slow", reply);

        QStringList lstSeen;  // the placeholder's texts during the fetch, in order
        // Each new text must reach the screen, not only the property.
        int lngPaints = 0;
        PaintCounter counter(&lngPaints);
        form->Text2->viewport()->installEventFilter(&counter);
        QTimer tmrLook;
        QObject::connect(&tmrLook, &QTimer::timeout, [&] {
            const QString strNow = form->Text2->placeholderText();
            if (form->IsFetching() && !strNow.isEmpty() &&
                (lstSeen.isEmpty() || lstSeen.last() != strNow))
                lstSeen.append(strNow);
        });
        tmrLook.start(30);
        // The server answers half a second into the fetch (the first timer fires inside it):
        // until then the fetch waits for it, long enough to say so.
        QTimer::singleShot(0, form.get(),
                           [&] { QTimer::singleShot(500, form.get(), [gate] { gate->Open(); }); });
        QElapsedTimer clkFetch;
        clkFetch.start();
        Go(server.Url("/slow"));
        const qint64 lngFetchMs = clkFetch.elapsed();
        tmrLook.stop();
        if (cas.strHttpProxy != nullptr) {
            EXPECT_EQ(proxy.RequestCount(), 1u);
        }

        ASSERT_FALSE(lstSeen.isEmpty());
        for (const QString& strName : cas.lstWaiting)
            EXPECT_TRUE(lstSeen.first().contains(strName)) << lstSeen.first().toStdString();
        for (const QString& strName : cas.lstAbsent)
            EXPECT_FALSE(lstSeen.first().contains(strName)) << lstSeen.first().toStdString();
        QStringList lstReceiving;
        for (const QString& strSeen : lstSeen)
            if (strSeen.startsWith(QStringLiteral("受信中"))) lstReceiving.append(strSeen);
        ASSERT_GE(lstReceiving.size(), 2) << lstSeen.join(u'|').toStdString();
        bool blnRateShown = false;
        for (const QString& strSeen : lstReceiving) {
            EXPECT_TRUE(strSeen.contains(QStringLiteral("Esc"))) << strSeen.toStdString();
            EXPECT_EQ(strSeen.contains(QStringLiteral(" / 48KB（")), blnDeclared)
                << strSeen.toStdString();
            // The rate counts the page's bytes as they come: never none while they arrive.
            if (!strSeen.contains(QStringLiteral("/秒"))) continue;
            blnRateShown = true;
            if (!strSeen.startsWith(QStringLiteral("受信中: 0バイト"))) {
                EXPECT_FALSE(strSeen.contains(QStringLiteral("、0バイト/秒")))
                    << strSeen.toStdString();
            }
        }
        EXPECT_TRUE(blnRateShown) << lstSeen.join(u'|').toStdString();
        EXPECT_NE(lstReceiving.first(), lstReceiving.last());
        // No more than one new text per tick of a tenth of a second (a timer may fire a little
        // early).
        EXPECT_LE(lstSeen.size(), lngFetchMs / 90 + 2) << lstSeen.join(u'|').toStdString();
        EXPECT_GE(lngPaints, lstSeen.size());
        EXPECT_EQ(form->Text2->Text(), QString::fromStdString(strBody));
        EXPECT_EQ(form->Text2->placeholderText(), QString());
        EXPECT_EQ(form->Text2->accessibleDescription(), QString());
    }

    // Over within a moment, though longer than the window's own tick.
    auto gateFast = std::make_shared<Gate>();
    Reply replyFast = Reply::Ok(std::string("fast"), "text/plain");
    replyFast.gate = gateFast;
    server.Serve("/fast", replyFast);
    QTimer::singleShot(150, form.get(), [gateFast] { gateFast->Open(); });
    bool blnFlickered = false;
    QTimer tmrLook;
    QObject::connect(&tmrLook, &QTimer::timeout, [&] {
        if (form->IsFetching() && !form->Text2->placeholderText().isEmpty()) blnFlickered = true;
    });
    tmrLook.start(1);
    Go(server.Url("/fast"));
    EXPECT_FALSE(blnFlickered);
    EXPECT_EQ(form->Text2->Text(), QStringLiteral("fast"));
}

// Esc stops a fetch at once, before the server answers or while the page arrives: nothing of it is
// shown, the empty box says it was stopped, and the window takes input again.
TEST_F(Form1FetchTest, EscStopsAFetchAndLeavesTheWindowUsable) {
    auto gate = std::make_shared<Gate>();
    Reply replyHeld = Reply::Ok(std::string(japanese_pages::kShiftJisPlain));
    replyHeld.gate = gate;
    server.Serve("/held", replyHeld);
    // Its first 2000 bytes, then nothing.
    Reply replyArriving = Reply::Ok(std::string(10000, 'a'), "text/plain");
    replyArriving.stall_after = 2000;
    server.Serve("/arriving", replyArriving);
    server.Serve("/page", Reply::Ok(std::string(japanese_pages::kShiftJisPlain)));
    // Should Esc not stop it, the fetch ends on this rather than on the test's own time-out.
    form->udtLimits = StallAfter(milliseconds(5000));
    const struct {
        const char* strName;
        std::string strPath;
        std::function<bool()> fnPressEsc;  // whether the moment to press Esc has come
    } cases[] = {
        {"before the answer", "/held", [&] { return gate->Arrivals() > 0; }},
        {"while the page arrives", "/arriving",
         [&] {
             const QString strNow = form->Text2->placeholderText();
             return strNow.startsWith(QStringLiteral("受信中")) &&
                    !strNow.startsWith(QStringLiteral("受信中: 0バイト"));
         }},
    };
    for (const auto& cas : cases) {
        SCOPED_TRACE(cas.strName);
        std::optional<std::chrono::steady_clock::time_point> tmEsc;
        QTimer tmrEsc;
        QObject::connect(&tmrEsc, &QTimer::timeout, [&] {
            if (tmEsc || !cas.fnPressEsc()) return;
            tmEsc = std::chrono::steady_clock::now();
            QTest::keyClick(form->Text1, Qt::Key_Escape);
        });
        tmrEsc.start(10);
        Go(server.Url(cas.strPath));
        tmrEsc.stop();
        ASSERT_TRUE(tmEsc);
        // Only guards against a fetch that waits for the server: no timing is measured here.
        EXPECT_LT(std::chrono::steady_clock::now() - *tmEsc, std::chrono::seconds(1));
        EXPECT_TRUE(form->strHtml.isEmpty());
        EXPECT_TRUE(form->Text2->Text().isEmpty());
        EXPECT_EQ(form->Text2->toolTip(), QStringLiteral("0文字"));
        EXPECT_EQ(form->Text2->placeholderText(), QStringLiteral("受信を中止しました。"));
        EXPECT_TRUE(form->Command1->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        Go(server.Url("/page"));
        EXPECT_EQ(form->Text2->Text(), QString::fromUtf8(kPlainStripped));
    }
    EXPECT_FALSE(gate->IsOpen());
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
    EXPECT_EQ(form->CheckBox1->checkState(), Qt::Unchecked);
}

// Esc ends a fetch at once too while the desktop's settings name a PAC file whose server never
// answers; the next Go under settings that answer fetches as before.
TEST_F(Form1FetchTest, EscStopsAFetchWhilePacFileIsAwaited) {
    auto gate = std::make_shared<Gate>();
    Reply held = Reply::Ok(std::string("function FindProxyForURL(u, h) { return \"DIRECT\"; }"),
                           "application/x-ns-proxy-autoconfig");
    held.gate = gate;
    server.Serve("/proxy.pac", held);
    server.Serve("/page", Reply::Ok(std::string(japanese_pages::kShiftJisPlain)));
    {
        GnomeProxySettings gnome(
            "[system/proxy]\nmode='auto'\nignore-hosts=@as []\n"
            "autoconfig-url='" +
            server.Url("/proxy.pac") + "'\n");
        // Should Esc not stop it, the fetch ends on the PAC file's time limit (the connect time)
        // rather than on the test's own time-out. A loaded machine may take seconds to start the
        // program that asks for the PAC file.
        form->udtLimits = StallAfter(milliseconds(5000));
        form->udtLimits.connect_timeout = milliseconds(30000);
        std::chrono::steady_clock::time_point tmEsc;
        QTimer::singleShot(0, form.get(), [&] {
            ASSERT_TRUE(gate->WaitUntilArrived(1, milliseconds(30000)));
            tmEsc = std::chrono::steady_clock::now();
            QTest::keyClick(form->Text1, Qt::Key_Escape);
        });
        Go(server.Url("/page"));
        // Only guards against a fetch that waits for the PAC server: no timing is measured here.
        EXPECT_LT(std::chrono::steady_clock::now() - tmEsc, std::chrono::seconds(1));
        EXPECT_TRUE(form->Text2->Text().isEmpty());
        EXPECT_TRUE(form->Text2->placeholderText().contains(QStringLiteral("中止")))
            << form->Text2->placeholderText().toStdString();
    }
    Go(server.Url("/page"));
    EXPECT_EQ(form->Text2->Text(), QString::fromUtf8(kPlainStripped));
}

// A second Go to the same server takes up what the first set up: its connection, and the cookies
// the server set. A server that dropped the kept connection meanwhile still gives its page whole,
// with no reason, while one cut after part of the page is still a cut page; a connection whose
// transfer Esc stopped is not used again.
TEST_F(Form1FetchTest, SecondGoToTheSameServerTakesUpWhatTheFirstSetUp) {
    const std::string strPage(japanese_pages::kShiftJisPlain);
    const QString strShown = QString::fromUtf8(kPlainStripped);
    auto ShowsThePageWhole = [&](const char* strName) {
        EXPECT_EQ(form->Text2->Text(), strShown) << strName;
        EXPECT_EQ(form->Text2->toolTip(), Tip(strShown)) << strName;
        EXPECT_TRUE(form->Text2->placeholderText().isEmpty()) << strName;
    };
    Reply first = Reply::Ok(strPage);
    first.headers = {{"Set-Cookie", "visit=1; Path=/"}};
    server.Serve("/first", first);
    server.Serve("/second", Reply::Ok(strPage));
    Go(server.Url("/first"));
    Go(server.Url("/second"));
    ShowsThePageWhole("second");
    EXPECT_EQ(server.ConnectionCount(), 1u);
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.Requests()[1].Header("Cookie"), "visit=1");

    LoopbackServer dropping;
    Reply dropped = Reply::Ok(strPage);
    dropped.drop_when_reused = true;
    dropping.Serve("/first", Reply::Ok(strPage));
    dropping.Serve("/dropped", dropped);
    Go(dropping.Url("/first"));
    Go(dropping.Url("/dropped"));
    ShowsThePageWhole("after the kept connection was dropped");
    EXPECT_EQ(dropping.ConnectionCount(), 2u);

    // A kept connection that brings part of the page and is then cut is a cut page all the same.
    LoopbackServer cutting;
    Reply cut = Reply::Ok(strPage + std::string(5000, ' '));
    cut.cut_after = 1000;
    cutting.Serve("/first", Reply::Ok(strPage));
    cutting.Serve("/cut", cut);
    Go(cutting.Url("/first"));
    Go(cutting.Url("/cut"));
    EXPECT_EQ(cutting.ConnectionCount(), 1u);
    EXPECT_TRUE(
        form->Text2->toolTip().contains(QStringLiteral("接続が切れました（1000バイトまで受信）")))
        << form->Text2->toolTip().toStdString();

    LoopbackServer stalling;
    Reply stalled = Reply::Ok(strPage + std::string(100000, ' '));
    stalled.stall_after = 1000;
    stalling.Serve("/stalled", stalled);
    stalling.Serve("/page", Reply::Ok(strPage));
    form->udtLimits = StallAfter(milliseconds(5000));
    QTimer::singleShot(0, form.get(), [&] {
        ASSERT_TRUE(stalling.WaitForRequests(1));
        // The head and the first bytes have gone out by now.
        QTest::qWait(200);
        QTest::keyClick(form->Text1, Qt::Key_Escape);
    });
    Go(stalling.Url("/stalled"));
    EXPECT_TRUE(form->Text2->placeholderText().contains(QStringLiteral("中止")));
    Go(stalling.Url("/page"));
    ShowsThePageWhole("after Esc");
    EXPECT_EQ(stalling.ConnectionCount(), 2u);
}

// The full-width form of an ASCII text, as an input method in full-width mode types it.
QString FullWidth(std::string_view strAscii) {
    QString str;
    for (const char chr : strAscii) str.append(QChar(static_cast<char16_t>(chr + 0xFEE0)));
    return str;
}

struct TypedCase {
    const char* strName;
    QString strTyped;
    std::string strTarget;  // what the server is asked for
};

// A URL as people type and paste it fetches the page they meant, and the URL box then shows the
// URL as it was fetched. One that still cannot be used stays in the box as typed and is named so.
TEST_F(Form1FetchTest, UrlAsTypedOrPastedFetchesThePageMeant) {
    server.Serve("/page.html", Reply::Ok(std::string(japanese_pages::kShiftJisPlain)));
    const std::string strHost = server.Url("");  // "http://127.0.0.1:port"
    const std::string strPort = strHost.substr(strHost.rfind(':') + 1);
    const auto Typed = [](const std::string& strUtf8) { return QString::fromStdString(strUtf8); };
    const std::string strAuthority = "127.0.0.1:" + strPort;
    const TypedCase cases[] = {
        {"white space and zero-width characters around",
         Typed(" \t\u3000\u200B\uFEFFhttp://" + strAuthority + "/page.html  \r\n\u3000\u2060"),
         "/page.html"},
        {"a line break inside", Typed("http://" + strAuthority + "/pa\nge.html"), "/page.html"},
        {"CR LF inside", Typed("http://" + strAuthority + "/\r\npage.html"), "/page.html"},
        {"a tab inside", Typed("http://\t" + strAuthority + "/page.html"), "/page.html"},
        {"full-width up to the port",
         FullWidth("http://" + strAuthority + "/") + QStringLiteral("page.html"), "/page.html"},
        {"only the colon full-width", Typed("http\uFF1A//" + strAuthority + "/page.html"),
         "/page.html"},
        {"a full-width query kept",
         Typed("http://" + strAuthority + "/page.html?q=") + FullWidth("test"),
         "/page.html?q=%EF%BD%94%EF%BD%85%EF%BD%93%EF%BD%94"},
    };
    std::size_t lngRequests = 0;
    for (const TypedCase& cas : cases) {
        SCOPED_TRACE(cas.strName);
        form->Text2->SetText(QString());
        form->Text1->setText(cas.strTyped);
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        ASSERT_EQ(server.RequestCount(), ++lngRequests);
        EXPECT_EQ(server.Requests().back().target, cas.strTarget);
        EXPECT_EQ(form->Text2->Text(), QString::fromUtf8(kPlainStripped));
        EXPECT_EQ(form->Text1->text(), CleanUrl(cas.strTyped));
    }

    // Cleaned as far as it goes, it is still no URL: the box and the reason give it as typed.
    const QString strBad = FullWidth("http://") + QStringLiteral("a\u3000b/");
    form->Text1->setText(QStringLiteral(" ") + strBad);
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_EQ(server.RequestCount(), lngRequests);
    EXPECT_EQ(form->Text1->text(), QStringLiteral(" ") + strBad);
    EXPECT_TRUE(form->Text2->placeholderText().contains(QStringLiteral("「") + strBad + u'」'))
        << form->Text2->placeholderText().toStdString();
}

// Go pressed from the keyboard, as the Windows programs this one follows take it: Space and Enter
// on a focused Go press it. The focus stays on Go through the fetch, so that what is typed next
// (a letter, Space, Enter) edits nothing shown; Enter only fetches again. A click leaves the focus
// on Go too.
TEST_F(Form1FetchTest, GoPressedFromTheKeyboardKeepsTheFocusOnGo) {
    server.Serve("/page", Reply::Ok(std::string(japanese_pages::kShiftJisPlain)));
    const QString strUrl = QString::fromStdString(server.Url("/page"));
    const QString strShown = QString::fromUtf8(kPlainStripped);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Text1->setText(strUrl);
    QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->Command1);

    const auto TypeOn = [&] {
        for (const char chr : {'x', ' '}) QTest::keyClick(form->windowHandle(), chr);
        EXPECT_EQ(QApplication::focusWidget(), form->Command1);
        EXPECT_EQ(form->Text2->Text(), strShown);
        EXPECT_EQ(form->Text1->text(), strUrl);
    };
    std::size_t lngRequests = 0;
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        form->Text2->SetText(QString());
        QTest::keyClick(form->windowHandle(), key);
        // "x" is no key of a button; Space presses Go once more.
        lngRequests += 1;
        EXPECT_EQ(server.RequestCount(), lngRequests);
        EXPECT_EQ(QApplication::focusWidget(), form->Command1);
        EXPECT_EQ(form->Text2->Text(), strShown);
        TypeOn();
        lngRequests += 1;
        EXPECT_EQ(server.RequestCount(), lngRequests);
    }

    QTest::mouseClick(form->Command1, Qt::LeftButton);
    EXPECT_EQ(server.RequestCount(), lngRequests + 1);
    TypeOn();
}

// Hold the response back and look at the window while the request is known to be pending.
TEST_F(Form1FetchTest, WindowIsBusyButAliveWhileTheRequestIsHeld) {
    auto gate = std::make_shared<Gate>();
    Reply reply = Reply::Ok(std::string(japanese_pages::kShiftJisPlain));
    reply.gate = gate;
    server.Serve("/held", reply);
    form->Text1->setText(QString::fromStdString(server.Url("/held")));

    int lngPaints = 0;
    bool blnLooked = false;
    PaintCounter counter(&lngPaints);
    form->installEventFilter(&counter);

    QTimer::singleShot(0, form.get(), [&] {
        ASSERT_TRUE(gate->WaitUntilArrived());
        EXPECT_FALSE(form->Command1->isEnabled());
        // Go gave its focus to none of the other controls.
        EXPECT_EQ(QApplication::focusWidget(), form.get());
        EXPECT_TRUE(form->IsFetching());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

        // Clicks and keys are dropped, not saved for later.
        QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
        EXPECT_EQ(form->CheckBox1->checkState(), Qt::Checked);
        const QString strUrl = form->Text1->text();
        QTest::keyClicks(form->Text1, QStringLiteral("xyz"));
        EXPECT_EQ(form->Text1->text(), strUrl);

        // The window still paints.
        lngPaints = 0;
        form->update();
        QTimer::singleShot(20, form.get(), [&] {
            EXPECT_GT(lngPaints, 0);
            blnLooked = true;
            gate->Open();
        });
    });
    QTest::mouseClick(form->Command1, Qt::LeftButton);

    EXPECT_TRUE(blnLooked);
    EXPECT_TRUE(form->Command1->isEnabled());
    EXPECT_FALSE(form->IsFetching());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(form->Text2->Text(), QString::fromUtf8(kPlainStripped));

    // Input works again once the fetch has ended.
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
    EXPECT_EQ(form->CheckBox1->checkState(), Qt::Unchecked);
}

// Closing the window while the download waits on a silent server ends the program at once, with
// a success status; it does not wait for the download.
TEST(Form1FetchUnload, ClosingDuringAFetchEndsTheProgramAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            NoProxySettings noProxySettings;
            LoopbackServer srv;
            auto gate = std::make_shared<Gate>();
            Reply reply = Reply::Ok(std::string("never sent"));
            reply.gate = gate;
            srv.Serve("/held", reply);

            Form1 frm;
            frm.Text1->setText(QString::fromStdString(srv.Url("/held")));
            frm.show();
            QTimer::singleShot(0, &frm, [&frm] { frm.Command1_Click(); });
            // Fires inside the fetch's own event loop.
            QTimer::singleShot(0, &frm, [&frm, gate] {
                if (gate->WaitUntilArrived() && frm.IsFetching()) frm.close();
            });
            QApplication::exec();
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// The address space this process has taken, in bytes (VmSize).
std::size_t AddressSpaceBytes() {
    std::ifstream fil("/proc/self/status");
    std::string strLine;
    while (std::getline(fil, strLine)) {
        if (strLine.rfind("VmSize:", 0) == 0) return std::stoull(strLine.substr(7)) * 1024;
    }
    return 0;
}

// In a child process: fetches a page of `lngBody` bytes with the address space capped at what the
// process has taken plus `lngRoom`, and ends with status 0 if the window is still up afterwards
// with an empty box, "0文字" and Go enabled; it says what its box shows on its error output.
[[noreturn]] void FetchUnderAddressSpaceCap(std::size_t lngBody, std::size_t lngRoom) {
    NoProxySettings noProxySettings;
    LoopbackServer srv;
    srv.Serve("/big", Reply::Ok(std::string(lngBody, 'a'), "text/plain"));
    Form1 frm;
    frm.Text1->setText(QString::fromStdString(srv.Url("/big")));
    frm.show();
    if (!QTest::qWaitForWindowExposed(&frm)) std::_Exit(4);
    // Should the failure end the program after all, this closes its report's message box as a user
    // would.
    QTimer tmrDismiss;
    QObject::connect(&tmrDismiss, &QTimer::timeout, [] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dlg->reject();
    });
    tmrDismiss.start(10);

    rlimit lim{};
    getrlimit(RLIMIT_AS, &lim);
    lim.rlim_cur = AddressSpaceBytes() + lngRoom;
    if (setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(5);
    QTest::mouseClick(frm.Command1, Qt::LeftButton);
    const bool blnEmpty = frm.Text2->Text().isEmpty() &&
                          frm.Text2->toolTip() == QStringLiteral("0文字") &&
                          frm.Command1->isEnabled();
    std::fprintf(stderr, "placeholder: %s\n", frm.Text2->placeholderText().toUtf8().constData());
    std::_Exit(blnEmpty ? 0 : 6);
}

constexpr std::size_t kBigBody = std::size_t{128} << 20;

// A page whose conversion cannot have its memory brings nothing, and the empty box says so; the
// program goes on. The address space is capped so that the download and the rest of the fetch fit
// but the converter's output buffer (four times the body, 512 MiB) cannot. Beside the body, the
// fetch's threads take address space for their stacks and their own heaps (glibc reserves 64 MiB
// for each): with 192 MiB to spare the download no longer fits, with 256 MiB it does; 384 MiB
// leaves room for all that, and after the body and the worker's stack at most 376 MiB for the
// buffer.
TEST(Form1FetchFailure, ConversionWithoutMemorySaysSoInTheEmptyBox) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's own reservations do not fit under the cap";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FetchUnderAddressSpaceCap(kBigBody, kBigBody + (std::size_t{384} << 20)),
                testing::ExitedWithCode(0), "placeholder: .*変換");
}

// A page whose download cannot have its memory brings nothing, and the empty box says so; the
// program goes on, whatever length the server declared. With 160 MiB to spare (see above), the
// fetch's threads fit but the body's buffer cannot grow to 128 MiB.
TEST(Form1FetchFailure, DownloadWithoutMemorySaysSoInTheEmptyBox) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's own reservations do not fit under the cap";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FetchUnderAddressSpaceCap(kBigBody, std::size_t{160} << 20),
                testing::ExitedWithCode(0), "placeholder: メモリが足りないため、ページを受信");
}

}  // namespace
