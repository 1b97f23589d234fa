// The transfer engine on its own: the Referer and proxy rules as tables, then real transfers on
// 127.0.0.1 that pause for a slow reader, go through a proxy, and carry the request's headers.

#include "core/Cancellation.h"
#include "net/WebPolicy.h"
#include "support/Nginx.h"
#include "support/SequentialTransfer.h"
#include "support/TestCertificate.h"
#include "support/TestServer.h"

#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

struct Fetched {
    net::Result result;
    int status = 0;
    QByteArray body;
};

Fetched fetch(net::TransferFactory& factory, const net::Request& request) {
    const std::unique_ptr<net::Transfer> transfer = factory.create();
    Fetched got;
    if (transfer->start(request)) {
        transfer->waitForResponse();
        for (QByteArray piece; !(piece = transfer->nextPiece(1 << 20).toByteArray()).isEmpty();)
            got.body += piece;
        transfer->waitForEnd();
    }
    got.result = transfer->result();
    got.status = transfer->status();
    return got;
}

// Sets environment variables for one test and puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, QByteArray>> values) {
        for (const auto& [name, value] : values) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const Saved& saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};

const char* const proxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

} // namespace

Q_DECLARE_METATYPE(net::Status)

class TestNet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void referer_data();
    void referer();
    void credentialsStayOnTheirOrigin_data();
    void credentialsStayOnTheirOrigin();
    void proxyChoice_data();
    void proxyChoice();
    void wireAddressEncodesWhatIsNoUrlCharacter();

    void aPausedTransferIsNotIdle();
    void bodyPiecesArriveInOrderWhileTheReaderLags();
    void requestCarriesItsHeaders_data();
    void requestCarriesItsHeaders();
    void goesThroughTheProxyTheEnvironmentNames();
    void noProxyGoesDirect();
    void aProxyThatCannotBeReachedIsNamed();
    void aProxyThatRefusesATunnelIsNamed();
    void unknownNameAndRefusedConnection_data();
    void unknownNameAndRefusedConnection();
    void cancellingEndsTheTransfer();
    void usesHttp2OverTlsWhenOffered();

private:
    TestCertificate m_certificate;
};

void TestNet::initTestCase() {
    QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorString()));
    // Read at the first request.
    qputenv("SSL_CERT_FILE", QFile::encodeName(m_certificate.caBundlePath()));
    qputenv("VARNOLUX_IDLE_TIMEOUT_MS", "300");
    for (const char* name : proxyVariables)
        qunsetenv(name);
}

void TestNet::cleanup() {
    Cancellation::reset();
}

void TestNet::referer_data() {
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("referer");

    QTest::newRow("same origin: the full address")
        << QByteArray("http://a.test/gallery/index.html?p=2") << QByteArray("http://a.test/img/x.jpg")
        << QByteArray("http://a.test/gallery/index.html?p=2");
    QTest::newRow("same origin: no fragment, no credentials")
        << QByteArray("https://me:secret@a.test/g/#top") << QByteArray("https://a.test/x.jpg")
        << QByteArray("https://a.test/g/");
    QTest::newRow("another host: only the origin")
        << QByteArray("https://a.test/g/page.html") << QByteArray("https://cdn.test/x.jpg")
        << QByteArray("https://a.test/");
    QTest::newRow("another port is another origin")
        << QByteArray("http://a.test:8080/g/") << QByteArray("http://a.test/x.jpg")
        << QByteArray("http://a.test:8080/");
    QTest::newRow("the default port is the same origin")
        << QByteArray("http://a.test:80/g/") << QByteArray("http://a.test/x.jpg")
        << QByteArray("http://a.test:80/g/");
    QTest::newRow("http to https: only the origin")
        << QByteArray("http://a.test/g/") << QByteArray("https://a.test/x.jpg")
        << QByteArray("http://a.test/");
    QTest::newRow("https to http: nothing")
        << QByteArray("https://a.test/g/") << QByteArray("http://a.test/x.jpg") << QByteArray();
    QTest::newRow("no page: nothing") << QByteArray() << QByteArray("http://a.test/x.jpg") << QByteArray();
    QTest::newRow("a page that is no web address: nothing")
        << QByteArray("file:///home/me/page.html") << QByteArray("http://a.test/x.jpg") << QByteArray();
}

void TestNet::referer() {
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, referer);
    QCOMPARE(net::refererFor(page, image), referer);
}

void TestNet::credentialsStayOnTheirOrigin_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("givenFor");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("sent");

    QTest::newRow("the origin given gets it")
        << QByteArray("Authorization: Bearer s") << QByteArray("http://a.test/page/")
        << QByteArray("http://a.test/i.png") << true;
    QTest::newRow("host letter case and the default port name one origin")
        << QByteArray("Cookie: s=1") << QByteArray("http://A.Test/") << QByteArray("http://a.test:80/i.png")
        << true;
    QTest::newRow("another host does not")
        << QByteArray("Authorization: Bearer s") << QByteArray("http://a.test/")
        << QByteArray("http://b.test/i.png") << false;
    QTest::newRow("a subdomain is another host") << QByteArray("Cookie: s=1") << QByteArray("http://a.test/")
                                                 << QByteArray("http://cdn.a.test/i.png") << false;
    QTest::newRow("another port") << QByteArray("Proxy-Authorization: Basic s")
                                  << QByteArray("http://a.test/") << QByteArray("http://a.test:8080/i.png")
                                  << false;
    QTest::newRow("plain http after https")
        << QByteArray("Authorization: Bearer s") << QByteArray("https://a.test/")
        << QByteArray("http://a.test:443/i.png") << false;
    QTest::newRow("letter case does not hide a credential")
        << QByteArray("aUTHORIZATION: Bearer s") << QByteArray("http://a.test/")
        << QByteArray("http://b.test/") << false;
    QTest::newRow("blanks before the colon do not either")
        << QByteArray("Cookie : s=1") << QByteArray("http://a.test/") << QByteArray("http://b.test/")
        << false;
    QTest::newRow("an ordinary header goes everywhere")
        << QByteArray("Accept-Language: de") << QByteArray("http://a.test/") << QByteArray("http://b.test/")
        << true;
    QTest::newRow("a name that only starts like one is ordinary")
        << QByteArray("Cookie-Policy: x") << QByteArray("http://a.test/") << QByteArray("http://b.test/")
        << true;
    QTest::newRow("no address given: no origin matches")
        << QByteArray("Authorization: Bearer s") << QByteArray() << QByteArray("http://a.test/") << false;
}

void TestNet::credentialsStayOnTheirOrigin() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, givenFor);
    QFETCH(QByteArray, target);
    QFETCH(bool, sent);
    const QList<QByteArray> lines{"X-Before: 1", line, "X-After: 2"};
    const QList<QByteArray> expected = sent ? lines : QList<QByteArray>{"X-Before: 1", "X-After: 2"};
    QCOMPARE(net::headersFor(lines, givenFor, target), expected);
}

void TestNet::proxyChoice_data() {
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE
    QTest::addColumn<QByteArray>("proxy");

    const QStringList both{QStringLiteral("http_proxy=http://p1:3128"),
                           QStringLiteral("https_proxy=http://p2:3128")};
    QTest::newRow("http uses http_proxy")
        << QByteArray("http") << QByteArray("a.test") << both << QByteArray("http://p1:3128");
    QTest::newRow("https uses https_proxy")
        << QByteArray("https") << QByteArray("a.test") << both << QByteArray("http://p2:3128");
    QTest::newRow("upper-case HTTP_PROXY is not read")
        << QByteArray("http") << QByteArray("a.test")
        << QStringList{QStringLiteral("HTTP_PROXY=http://evil:1")} << QByteArray();
    QTest::newRow("upper-case HTTPS_PROXY is read")
        << QByteArray("https") << QByteArray("a.test")
        << QStringList{QStringLiteral("HTTPS_PROXY=http://p:1")} << QByteArray("http://p:1");
    QTest::newRow("all_proxy when the scheme has none")
        << QByteArray("https") << QByteArray("a.test")
        << QStringList{QStringLiteral("http_proxy=http://p1:1"), QStringLiteral("all_proxy=socks5://s:1080")}
        << QByteArray("socks5://s:1080");
    QTest::newRow("no_proxy names the host")
        << QByteArray("http") << QByteArray("a.test")
        << (both + QStringList{QStringLiteral("no_proxy=b.test,a.test")}) << QByteArray();
    QTest::newRow("no_proxy covers subdomains, leading dot or not")
        << QByteArray("http") << QByteArray("img.A.test")
        << (both + QStringList{QStringLiteral("no_proxy=.a.test")}) << QByteArray();
    QTest::newRow("no_proxy is no suffix match inside a name")
        << QByteArray("http") << QByteArray("data.test")
        << (both + QStringList{QStringLiteral("no_proxy=a.test")}) << QByteArray("http://p1:3128");
    QTest::newRow("no_proxy * exempts every host")
        << QByteArray("https") << QByteArray("a.test") << (both + QStringList{QStringLiteral("NO_PROXY=*")})
        << QByteArray();
    QTest::newRow("no_proxy with blanks between entries")
        << QByteArray("http") << QByteArray("127.0.0.1")
        << (both + QStringList{QStringLiteral("no_proxy=localhost 127.0.0.1")}) << QByteArray();
    QTest::newRow("nothing set: direct")
        << QByteArray("http") << QByteArray("a.test") << QStringList{} << QByteArray();
}

void TestNet::proxyChoice() {
    QFETCH(QByteArray, scheme);
    QFETCH(QByteArray, host);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, proxy);
    QHash<QByteArray, QByteArray> values;
    for (const QString& entry : environment)
        values.insert(entry.section(u'=', 0, 0).toLatin1(), entry.section(u'=', 1).toLatin1());
    QCOMPARE(net::proxyFor(scheme, host, [&](const char* name) { return values.value(name); }), proxy);
}

void TestNet::wireAddressEncodesWhatIsNoUrlCharacter() {
    QCOMPARE(net::wireAddress("http://a.test/caf\xc3\xa9 b.jpg?q=1\t"),
             QByteArray("http://a.test/caf%C3%A9%20b.jpg?q=1%09"));
    QCOMPARE(net::wireAddress("http://a.test/%41~"), QByteArray("http://a.test/%41~"));
}

void TestNet::aPausedTransferIsNotIdle() {
    // Far more than the engine and the socket buffers hold, so the server is held back while the
    // reader waits, for several idle times, before it reads on.
    const qint64 size = 48 << 20;
    TestServer server;
    server.route("/big", serve::generated(size));
    net::CurlTransferFactory factory;
    const std::unique_ptr<net::Transfer> transfer = factory.create();
    QVERIFY(transfer->start(net::Request::of(server.address("/big"))));
    transfer->waitForResponse();
    QCOMPARE(transfer->status(), 200);
    QByteArray head = transfer->nextChunk(1024).toByteArray();
    QCOMPARE(head, generatedBytes(0, 1024));
    QTest::qWait(4 * net::idleTimeoutMs());
    QVERIFY2(transfer->result().ok(), qPrintable(net::reasonText(transfer->result())));
    qint64 received = head.size();
    bool intact = true;
    for (QByteArray piece; !(piece = transfer->nextPiece(1 << 20).toByteArray()).isEmpty();) {
        intact = intact && piece == generatedBytes(received, piece.size());
        received += piece.size();
    }
    transfer->waitForEnd();
    QVERIFY2(transfer->result().ok(), qPrintable(net::reasonText(transfer->result())));
    QCOMPARE(received, size);
    QVERIFY(intact);
}

void TestNet::bodyPiecesArriveInOrderWhileTheReaderLags() {
    // Many short pauses of the reader, each short of the idle time: every resume must go on
    // where the transfer stopped.
    const qint64 size = 12 << 20;
    TestServer server;
    server.route("/big", serve::generated(size).chunked({70000}));
    net::CurlTransferFactory factory;
    const std::unique_ptr<net::Transfer> transfer = factory.create();
    QVERIFY(transfer->start(net::Request::of(server.address("/big"))));
    transfer->waitForResponse();
    qint64 received = 0;
    int pieces = 0;
    for (QByteArray piece; !(piece = transfer->nextChunk(300000).toByteArray()).isEmpty();) {
        QCOMPARE(piece, generatedBytes(received, piece.size()));
        received += piece.size();
        if (++pieces % 8 == 0)
            QTest::qWait(net::idleTimeoutMs() / 3);
    }
    transfer->waitForEnd();
    QVERIFY2(transfer->result().ok(), qPrintable(net::reasonText(transfer->result())));
    QCOMPARE(received, size);
}

void TestNet::requestCarriesItsHeaders_data() {
    QTest::addColumn<bool>("identity");
    QTest::addColumn<QByteArray>("referer"); // the page the request comes from
    QTest::addColumn<QByteArray>("sentReferer");
    QTest::addColumn<QByteArray>("factoryAgent");
    QTest::addColumn<QByteArray>("requestAgent");
    QTest::addColumn<QByteArray>("sentAgent");

    QTest::newRow("an image: identity, no Referer, our own agent")
        << true << QByteArray() << QByteArray() << QByteArray() << QByteArray()
        << QByteArray("Varnolux/" VARNOLUX_VERSION);
    QTest::newRow("a page may come compressed; the factory's agent")
        << false << QByteArray() << QByteArray() << QByteArray("Mozilla/5.0 (X11)") << QByteArray()
        << QByteArray("Mozilla/5.0 (X11)");
    QTest::newRow("a page elsewhere is named by its origin; the request's agent wins")
        << true << QByteArray("http://a.test/g/?q#f") << QByteArray("http://a.test/") << QByteArray("factory")
        << QByteArray("request") << QByteArray("request");
    QTest::newRow("a page of the same origin is named whole, without its fragment")
        << true << QByteArray("SERVER/g/?q#f") << QByteArray("SERVER/g/?q") << QByteArray() << QByteArray()
        << QByteArray("Varnolux/" VARNOLUX_VERSION);
}

void TestNet::requestCarriesItsHeaders() {
    QFETCH(bool, identity);
    QFETCH(QByteArray, referer);
    QFETCH(QByteArray, sentReferer);
    QFETCH(QByteArray, factoryAgent);
    QFETCH(QByteArray, requestAgent);
    QFETCH(QByteArray, sentAgent);
    TestServer server;
    server.route("/x", serve::ok("x"));
    referer.replace("SERVER", server.base());
    sentReferer.replace("SERVER", server.base());
    net::CurlTransferFactory factory(factoryAgent);
    net::Request request = net::Request::of(server.address("/x"));
    request.identityEncoding = identity;
    request.referer = referer;
    request.userAgent = requestAgent;
    QCOMPARE(fetch(factory, request).body, QByteArray("x"));
    const RecordedRequest& sent = server.requests().first();
    QCOMPARE(sent.header("Referer"), sentReferer);
    QCOMPARE(sent.header("User-Agent"), sentAgent);
    if (identity)
        QCOMPARE(sent.header("Accept-Encoding"), QByteArray("identity"));
    else
        QVERIFY2(sent.header("Accept-Encoding").contains("gzip"), sent.header("Accept-Encoding").constData());
}

void TestNet::goesThroughTheProxyTheEnvironmentNames() {
    // A proxy gets the whole address as the request target; the test server routes it as a path.
    TestServer proxy;
    proxy.route("http://images.invalid/a.jpg", serve::ok("through the proxy"));
    const ScopedEnvironment env{{"http_proxy", proxy.base()}};
    net::CurlTransferFactory factory;
    const Fetched got = fetch(factory, net::Request::of("http://images.invalid/a.jpg"));
    QVERIFY2(got.result.ok(), qPrintable(net::reasonText(got.result)));
    QCOMPARE(got.body, QByteArray("through the proxy"));
    QCOMPARE(proxy.requests().size(), 1);
}

void TestNet::noProxyGoesDirect() {
    TestServer proxy;
    TestServer server;
    server.route("/a.jpg", serve::ok("direct"));
    const ScopedEnvironment env{{"http_proxy", proxy.base()}, {"no_proxy", "localhost,127.0.0.1"}};
    net::CurlTransferFactory factory;
    QCOMPARE(fetch(factory, net::Request::of(server.address("/a.jpg"))).body, QByteArray("direct"));
    QVERIFY(proxy.requests().isEmpty());
}

void TestNet::aProxyThatCannotBeReachedIsNamed() {
    // A port nobody listens on: taken, then freed.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(probe.serverPort());
    probe.close();
    const ScopedEnvironment env{{"https_proxy", address}};
    net::CurlTransferFactory factory;
    const Fetched got = fetch(factory, net::Request::of("https://images.invalid/a.jpg"));
    QCOMPARE(got.result.status, net::Status::Proxy);
    const QString reason = net::reasonText(got.result);
    QVERIFY2(reason.startsWith(QStringLiteral("the proxy ") + QString::fromLatin1(address)),
             qPrintable(reason));
}

void TestNet::aProxyThatRefusesATunnelIsNamed() {
    TestServer proxy;
    proxy.setFallback([](const RecordedRequest&) { return serve::response(403, "Forbidden"); });
    const ScopedEnvironment env{{"https_proxy", proxy.base()}};
    net::CurlTransferFactory factory;
    const Fetched got = fetch(factory, net::Request::of("https://images.invalid/a.jpg"));
    QCOMPARE(got.result.status, net::Status::Proxy);
    const QString reason = net::reasonText(got.result);
    QVERIFY2(reason.contains(QString::fromLatin1(proxy.base())) && reason.contains(QStringLiteral("refused")),
             qPrintable(reason));
}

void TestNet::unknownNameAndRefusedConnection_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<net::Status>("status");
    QTest::addColumn<QString>("reason");
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray closed = "http://127.0.0.1:" + QByteArray::number(probe.serverPort()) + "/a.jpg";
    probe.close();
    // .invalid never resolves (RFC 6761), so no lookup leaves the machine for long.
    QTest::newRow("a name that does not exist")
        << QByteArray("http://no-such-host.invalid/a.jpg") << net::Status::NameLookup
        << QStringLiteral("the server name no-such-host.invalid could not be found");
    QTest::newRow("nobody listening")
        << closed << net::Status::Connect << QStringLiteral("the server could not be reached");
    QTest::newRow("not a web address") << QByteArray("ftp://127.0.0.1/a.jpg") << net::Status::NotWebAddress
                                       << QStringLiteral("ftp://127.0.0.1/a.jpg is not a web address");
}

void TestNet::unknownNameAndRefusedConnection() {
    QFETCH(QByteArray, address);
    QFETCH(net::Status, status);
    QFETCH(QString, reason);
    net::CurlTransferFactory factory;
    const Fetched got = fetch(factory, net::Request::of(address));
    QCOMPARE(got.result.status, status);
    QVERIFY2(net::reasonText(got.result).startsWith(reason), qPrintable(net::reasonText(got.result)));
}

void TestNet::cancellingEndsTheTransfer() {
    TestServer server;
    server.route("/big", serve::generated(1 << 30));
    net::CurlTransferFactory factory;
    const std::unique_ptr<net::Transfer> transfer = factory.create();
    QVERIFY(transfer->start(net::Request::of(server.address("/big"))));
    transfer->waitForResponse();
    QTimer::singleShot(50, [] { Cancellation::request(); });
    qint64 received = 0;
    for (QByteArray piece; !(piece = transfer->nextPiece(1 << 20).toByteArray()).isEmpty();)
        received += piece.size();
    QCOMPARE(transfer->result().status, net::Status::Cancelled);
    QVERIFY(received < (1 << 30));
}

void TestNet::usesHttp2OverTlsWhenOffered() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QFile image(root.filePath(QStringLiteral("a.gif")));
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write("GIF89a over h2") == 14);
    image.close();
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QByteArray tlsPort = QByteArray::number(probe.serverPort());
    probe.close();
    Nginx nginx(root.path(), "listen 127.0.0.1:" + tlsPort + " ssl http2;\nssl_certificate " +
                                 QFile::encodeName(m_certificate.serverCertificatePath()) +
                                 ";\nssl_certificate_key " +
                                 QFile::encodeName(m_certificate.serverKeyPath()) + ";\n");
    VARNOLUX_START_NGINX_OR_SKIP(nginx);
    net::CurlTransferFactory factory;
    const Fetched got = fetch(factory, net::Request::of("https://127.0.0.1:" + tlsPort + "/a.gif"));
    QVERIFY2(got.result.ok(), qPrintable(net::reasonText(got.result)));
    QCOMPARE(got.body, QByteArray("GIF89a over h2"));
    QTRY_VERIFY2(nginx.accessLog().contains("\"GET /a.gif HTTP/2.0\""), nginx.accessLog().constData());
    // Plain http stays HTTP/1.1.
    QCOMPARE(fetch(factory, net::Request::of(nginx.url("/a.gif").toEncoded())).body,
             QByteArray("GIF89a over h2"));
    QTRY_VERIFY2(nginx.accessLog().contains("\"GET /a.gif HTTP/1.1\""), nginx.accessLog().constData());
}

QTEST_GUILESS_MAIN(TestNet)
#include "tst_net.moc"
