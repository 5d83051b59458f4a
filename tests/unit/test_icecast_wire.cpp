// The bytes we put on the wire and how we read the server's answers, without any socket; the
// window of sent bytes that the listener check searches, across its wrap and for Ogg serials.
#include <QtTest>

#include <cstdlib>
#include <string>

#include "broadcast/icecast_wire.h"
#include "broadcast/server_status.h"
#include "broadcast/sent_stream_window.h"

using namespace icecast;

namespace {

// An Ogg page header with no segments: "OggS", version 0, type, granule, serial, sequence, CRC.
std::string oggPage(char type, std::uint32_t serial) {
    std::string page = std::string("OggS\0", 5) + type + std::string(8, '\0');
    for (int shift = 0; shift < 32; shift += 8) page += char((serial >> shift) & 0xFF);
    return page + std::string(9, '\0');
}

SourceRequest fullRequest() {
    SourceRequest r;
    r.host = "radio.example";
    r.port = 8000;
    r.mount = "live";
    r.username = "source";
    r.password = "hackme";
    r.contentType = "audio/ogg";
    r.userAgent = "Doredoradar/1.0";
    r.bitrate = 96;
    r.sampleRate = 48000;
    r.channels = 2;
    r.name = "Night Shift";
    r.description = "Calm music";
    r.genre = "Ambient";
    r.url = "https://radio.example/night";
    r.isPublic = true;
    return r;
}

std::string base64Of(const char* text) {
    char* encoded = base64Encode(text);
    std::string out = encoded ? encoded : "<null>";
    std::free(encoded);
    return out;
}

QByteArray q(const std::string& s) { return QByteArray::fromStdString(s); }

}  // namespace

class TestIcecastWire : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sourceRequestBothAttempts() {
        std::string put;
        QVERIFY(buildSourceRequest(fullRequest(), kPutAttempt, put));
        QCOMPARE(q(put),
                 QByteArray("PUT /live HTTP/1.1\r\n"
                            "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                            "Host: radio.example:8000\r\n"
                            "User-Agent: Doredoradar/1.0\r\n"
                            "Content-Type: audio/ogg\r\n"
                            "ice-bitrate: 96\r\n"
                            "ice-audio-info: ice-bitrate=96;ice-channels=2;ice-samplerate=48000\r\n"
                            "ice-name: Night Shift\r\n"
                            "ice-description: Calm music\r\n"
                            "ice-genre: Ambient\r\n"
                            "ice-url: https://radio.example/night\r\n"
                            "ice-public: 1\r\n"
                            "Expect: 100-continue\r\n"
                            "\r\n"));

        std::string source;
        QVERIFY(buildSourceRequest(fullRequest(), kSourceAttempt, source));
        QVERIFY(source.rfind("SOURCE /live HTTP/1.0\r\n", 0) == 0);
        QVERIFY(source.find("Expect") == std::string::npos);
        // Apart from the request line and the Expect line, both attempts send the same headers.
        const std::string putTail = put.substr(put.find("\r\n"));
        const std::string sourceTail = source.substr(source.find("\r\n"));
        QCOMPARE(q(sourceTail), q(putTail).replace("Expect: 100-continue\r\n", ""));
    }

    void sourceRequestOptionalLinesAndHost() {
        SourceRequest r = fullRequest();
        r.port = 80;
        r.mount = "/already";
        r.name.clear();
        r.description.clear();
        r.genre.clear();
        r.url.clear();
        r.isPublic = false;
        r.userAgent.clear();
        std::string bytes;
        QVERIFY(buildSourceRequest(r, kPutAttempt, bytes));
        const QByteArray text = q(bytes);
        QVERIFY(text.startsWith("PUT /already HTTP/1.1\r\n"));
        QVERIFY(text.contains("\r\nHost: radio.example\r\n"));
        QVERIFY(!text.contains("ice-name") && !text.contains("ice-description") &&
                !text.contains("ice-genre") && !text.contains("ice-url"));
        QVERIFY(text.contains("\r\nice-public: 0\r\n"));
        QVERIFY(!text.contains("User-Agent"));
    }

    void unsafeValuesAreNamed_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("named");
        QTest::newRow("mount CR LF")
            << "mount" << QByteArray("/live\r\nX-Evil: 1") << "mount point";
        QTest::newRow("user LF") << "username" << QByteArray("dj\nX: y") << "user name";
        QTest::newRow("password CR") << "password" << QByteArray("pw\r") << "password";
        QTest::newRow("name NUL") << "name" << QByteArray("a\0b", 3) << "stream name";
        QTest::newRow("description tab")
            << "description" << QByteArray("a\tb") << "stream description";
        QTest::newRow("genre DEL") << "genre" << QByteArray("Jazz\x7f") << "stream genre";
        QTest::newRow("url ESC") << "url" << QByteArray("http://x/\x1b[0m") << "stream URL";
        QTest::newRow("host LF") << "host" << QByteArray("radio\n.example") << "host name";
    }

    void unsafeValuesAreNamed() {
        QFETCH(QString, field);
        QFETCH(QByteArray, value);
        QFETCH(QString, named);
        SourceRequest r = fullRequest();
        const std::string v = value.toStdString();
        if (field == "mount") r.mount = v;
        if (field == "username") r.username = v;
        if (field == "password") r.password = v;
        if (field == "name") r.name = v;
        if (field == "description") r.description = v;
        if (field == "genre") r.genre = v;
        if (field == "url") r.url = v;
        if (field == "host") r.host = v;
        const QString reason = QString::fromStdString(unsafeFieldReason(r));
        QVERIFY2(reason.contains(named), qPrintable(reason));
        QVERIFY(reason.contains("control characters"));
    }

    void safeValuesPass() {
        SourceRequest r = fullRequest();
        r.name = "Café Nächte – ☕";  // non-ASCII UTF-8 is fine in a header value
        r.password = "p@ss:w0rd \"quoted\"";
        QCOMPARE(unsafeFieldReason(r), std::string());
    }

    // The whole request is the client's test against a scripted server.
    void metadataRequestEscapesTheMountButNotItsSlashes() {
        SourceRequest r = fullRequest();
        r.mount = "/my live&stream=1/hi";
        std::string bytes;
        QVERIFY(buildMetadataRequest(r, "t", bytes));
        QVERIFY2(q(bytes).startsWith(
                     "GET /admin/metadata?mode=updinfo&mount=/my%20live%26stream%3D1/hi&song=t "),
                 bytes.c_str());
    }

    void songTextJoinsArtistAndTitle() {
        QCOMPARE(q(songText("Title", "")), QByteArray("Title"));
        QCOMPARE(q(songText("", "Artist")), QByteArray("Artist - "));
        QCOMPARE(q(songText("100%1 %2", "A%1")), QByteArray("A%1 - 100%1 %2"));
    }

    void percentEncoding() {
        QCOMPARE(q(percentEncode("abc - x y")), QByteArray("abc%20-%20x%20y"));
        QCOMPARE(q(percentEncode("é")), QByteArray("%C3%A9"));
        QCOMPARE(q(percentEncode("a&b=c+d%")), QByteArray("a%26b%3Dc%2Bd%25"));
        QCOMPARE(q(percentEncode("AZaz09-._~")), QByteArray("AZaz09-._~"));
        QCOMPARE(q(percentEncode("/")), QByteArray("%2F"));
        QCOMPARE(q(percentEncode("")), QByteArray(""));
        QCOMPARE(q(percentEncodePath("/a b/c&d/")), QByteArray("/a%20b/c%26d/"));

        // Encoding stops at the first byte whose output and NUL do not fit.
        const unsigned char input[] = {'a', ' ', 'b'};
        char out[8];
        std::memset(out, 'X', sizeof(out));
        QCOMPARE(percentEncode(input, 3, out, 4), std::size_t(1));
        QCOMPARE(QByteArray(out), QByteArray("a"));
        QCOMPARE(percentEncode(input, 3, out, 5), std::size_t(4));
        QCOMPARE(QByteArray(out), QByteArray("a%20"));
        QCOMPARE(percentEncode(input, 3, out, 6), std::size_t(5));
        QCOMPARE(QByteArray(out), QByteArray("a%20b"));
        QCOMPARE(percentEncode(input, 3, out, 1), std::size_t(0));
        QCOMPARE(out[0], '\0');
        QCOMPARE(percentEncode(input, 0, out, 8), std::size_t(0));
        QCOMPARE(out[0], '\0');
    }

    // Two padding characters are the request's own test ("source:hackme").
    void base64() {
        QCOMPARE(base64Of(""), std::string(""));
        QCOMPARE(base64Of("dj:pässwörd"), std::string("ZGo6cMOkc3N3w7ZyZA=="));
        QCOMPARE(base64Of("\xff\xfe\xfd"), std::string("//79"));
    }

    // The answers a server sends in practice are the client's test against a scripted server,
    // with the user's messages; here the parser's edge cases.
    void handshakeDecision_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("status");
        auto row = [](const char* name, const QByteArray& answer, HandshakeVerdict v, int status) {
            QTest::newRow(name) << answer << int(v) << status;
        };
        row("ICY 200", "ICY 200 OK\r\n", HandshakeVerdict::Accepted, 200);
        row("100 then 403", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 403 Forbidden\r\n",
            HandshakeVerdict::MountInUse, 403);
        row("100 then 400", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 400 Bad Request\r\n",
            HandshakeVerdict::BadRequestOrNotFound, 400);
        row("100, 401 wins over 403", "HTTP/1.1 100 Continue\r\n 403 \r\n 401 \r\n",
            HandshakeVerdict::Unauthorized, 401);
        row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\n\r\n",
            HandshakeVerdict::Accepted, 100);
        row("space at end", "HTTP/1.0 ", HandshakeVerdict::StatusTooShort, 0);
        row("NUL before the space", QByteArray("HTTP/1.0\0 200 OK", 16),
            HandshakeVerdict::InvalidResponse, 0);
        row("NUL inside the status", QByteArray("HTTP/1.0 2\0000 OK", 15),
            HandshakeVerdict::StatusTooShort, 0);
        row("letters", "HTTP/1.0 OK!\r\n", HandshakeVerdict::OtherStatus, 0);
        row("digits then letters", "HTTP/1.0 2x0\r\n", HandshakeVerdict::OtherStatus, 2);
    }

    void handshakeDecision() {
        QFETCH(QByteArray, answer);
        QFETCH(int, verdict);
        QFETCH(int, status);
        const HandshakeStatus decided = decideHandshakeStatus(answer.constData(), answer.size());
        QCOMPARE(int(decided.verdict), verdict);
        QCOMPARE(decided.status, status);
    }

    void handshakeDecisionOfNothing() {
        // Found by fuzzing: an empty answer may come without a buffer at all.
        QCOMPARE(int(decideHandshakeStatus(nullptr, 0).verdict),
                 int(HandshakeVerdict::InvalidResponse));
        QCOMPARE(int(decideHandshakeStatus("", 0).verdict), int(HandshakeVerdict::InvalidResponse));
    }

    // Icecast's own answers (accepted, refused for an Ogg mount, wrong password, none) are the
    // client's test; here the reading of others and what of them is quoted.
    void metadataAnswer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("unknown mount")
            << QByteArray(
                   "HTTP/1.0 400 Bad Request\r\n\r\n<iceresponse><message>Source does not "
                   "exist</message></iceresponse>")
            << int(MetadataReply::Refused) << "HTTP/1.0 400 Bad Request: Source does not exist";
        QTest::newRow("plain 200") << QByteArray("HTTP/1.1 200 OK\r\n\r\nOK")
                                   << int(MetadataReply::Accepted) << "HTTP/1.1 200 OK";
        QTest::newRow("status cut short")
            << QByteArray("HTTP/1.0 4") << int(MetadataReply::NoAnswer) << "";
        QTest::newRow("message cut short")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\n<message>Mountpoint will")
            << int(MetadataReply::Accepted) << "";
        QTest::newRow("control characters in the quote")
            << QByteArray("HTTP/1.0 500 Oops\x1b[31m\r\n") << int(MetadataReply::Refused)
            << "HTTP/1.0 500 Oops [31m";
    }

    void metadataAnswer() {
        QFETCH(QByteArray, answer);
        QFETCH(int, reply);
        QFETCH(QString, quoted);
        const MetadataVerdict verdict =
            judgeMetadataAnswer(std::string_view(answer.constData(), size_t(answer.size())));
        QCOMPARE(int(verdict.reply), reply);
        QVERIFY2(QString::fromStdString(verdict.serverText).contains(quoted),
                 verdict.serverText.c_str());
    }

    void answerHeadAndHeaders() {
        const std::string answer = "HTTP/1.0 200 OK\r\nserver:  Icecast 2.4.4 \r\n\r\nServer: x";
        const AnswerHead head = readAnswerHead(answer);
        QVERIFY(head.isHttp && head.complete);
        QCOMPARE(head.status, 200);
        QCOMPARE(answer.substr(head.bodyOffset), std::string("Server: x"));
        QCOMPARE(headerValue(answer, "Server"), std::string("Icecast 2.4.4"));
        QCOMPARE(headerValue("HTTP/1.1 404 No\nServer: nginx\n\n", "server"), std::string("nginx"));
        QVERIFY(!readAnswerHead("SSH-2.0-OpenSSH\r\n").isHttp);
        QVERIFY(!readAnswerHead("HTTP/1.1 2").isHttp);
    }

    // Mounts as "path listeners title", one per line.
    void statusDocument_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("mounts");
        // Written with ' for ", which the documents here never hold themselves.
        const auto json = [](const char* text) { return QByteArray(text).replace('\'', '"'); };
        QTest::newRow("one source is an object")
            << json(
                   "{'icestats':{'server_id':'Icecast 2.4.4','source':{'listenurl':"
                   "'http://h:8000/live','listeners':2,'title':'A - B','dummy':null}}}")
            << true << "/live 2 A - B";
        QTest::newRow("several are an array")
            << json(
                   "{'icestats':{'source':[{'listenurl':'http://h/a','listeners':1},"
                   "{'listenurl':'http://h/b','artist':'X','title':'Y'}]}}")
            << true << "/a 1 \n/b 0 X - Y";
        QTest::newRow("none") << json("{'icestats':{'server_id':'Icecast 2.4.4'}}") << true << "";
        QTest::newRow("bare words, empty values, a negative count")
            << json(
                   "{'icestats':{'source':{'listenurl':'http://h/x','listeners':-3,"
                   "'genre':,'title':0123,'artist':1e5,}}}")
            << true << "/x 0 1e5 - 0123";
        QTest::newRow("raw control characters, stray backslashes, broken UTF-8")
            << json("{'icestats':{'source':{'listenurl':'/y','title':'a\tb\\q\xff'}}}") << true
            << "/y 0 a\tb\\q\ufffd";
        QTest::newRow("a web page") << QByteArray("<html>Hello</html>") << false << "";
        QTest::newRow("another document") << json("{'stats':{}}") << false << "";
        QTest::newRow("cut short")
            << json("{'icestats':{'source':{'listenurl':'/z'") << false << "";
    }

    void statusDocument() {
        QFETCH(QByteArray, body);
        ServerStatus status;
        QTEST(decodeServerStatus(std::string_view(body.constData(), size_t(body.size())), status),
              "decoded");
        QStringList mounts;
        for (const StatusMount& mount : status.mounts) {
            mounts << QStringLiteral("%1 %2 %3")
                          .arg(QString::fromStdString(mount.mount))
                          .arg(mount.listeners)
                          .arg(QString::fromStdString(mount.title));
        }
        QTEST(mounts.join(QLatin1Char('\n')), "mounts");
    }

    // Only the newest bytes stay, found also where they run across the ring's end; a chunk
    // bigger than the ring leaves its own end.
    void sentWindowKeepsTheNewestBytes() {
        SentStreamWindow window(16);
        window.append("abcdefghij", 10);
        window.append("klmnopqrst", 10);
        SentStreamWindow::Snapshot sent = window.snapshot();
        QCOMPARE(QByteArray::fromStdString(sent.bytes), QByteArray("efghijklmnopqrst"));
        QVERIFY(sent.contains("ijklmn"));
        QVERIFY(!sent.contains("defg"));
        QVERIFY(!sent.contains("tu"));
        window.append("0123456789ABCDEFGHIJ", 20);
        QCOMPARE(QByteArray::fromStdString(window.snapshot().bytes),
                 QByteArray("456789ABCDEFGHIJ"));
        window.reset(false);
        QVERIFY(window.snapshot().bytes.empty());
    }

    // The serial of the stream opened last, from page headers cut anywhere between sends.
    void sentWindowTracksTheNewestOggStream() {
        const std::string stream = oggPage(0x02, 0x11223344) + "OggS\x01" + "xx" +
                                   oggPage(0x00, 0x11223344) + oggPage(0x02, 0x55667788) +
                                   oggPage(0x04, 0x55667788);
        SentStreamWindow window;
        window.reset(true);
        for (std::size_t at = 0; at < stream.size(); at += 7)
            window.append(stream.data() + at, std::min<std::size_t>(7, stream.size() - at));
        const SentStreamWindow::Snapshot sent = window.snapshot();
        QVERIFY(sent.hasBosSerial);
        QCOMPARE(sent.bosSerial, 0x55667788u);

        OggPageScanner heard;
        heard.feed(stream.data() + 40, stream.size() - 40);
        QVERIFY(heard.sawSerial(0x55667788));
        QVERIFY(!heard.sawSerial(0x11223344));
        QCOMPARE(heard.serialCount(), std::size_t(1));
    }
};

QTEST_APPLESS_MAIN(TestIcecastWire)
#include "test_icecast_wire.moc"
