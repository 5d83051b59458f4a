// The source client against scripted servers that answer as Icecast would not: every branch of
// the handshake, loss and reconnect, cancellation under a running handshake, title answers, and
// the waits that only end by their time bound.
#include <QHostInfo>
#include <QtTest>

#include <memory>

#include <unistd.h>

#include "broadcast/icecast_client.h"
#include "core/app_identity.h"
#include "managed_process.h"
#include "scripted_source_server.h"

using Reply = ScriptedSourceServer::Reply;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");
const QString kUser = QStringLiteral("source");
const QString kPassword = QStringLiteral("hackme");
const QByteArray kOk = "HTTP/1.0 200 OK\r\n\r\n";

// The client with a host lookup that the test scripts: given addresses, or a failure, delivered
// on the event loop like a real lookup. Off by default (the real resolver answers).
class ScriptedLookupClient : public IcecastClient {
public:
    bool scriptLookups = false;
    QList<QHostAddress> addresses;  // empty: the lookup fails
    int lookups = 0;

protected:
    int startHostLookup(const QString& host) override {
        ++lookups;
        if (!scriptLookups) return IcecastClient::startHostLookup(host);
        QHostInfo info(900000 + lookups);
        info.setHostName(host);
        if (addresses.isEmpty()) {
            info.setError(QHostInfo::HostNotFound);
            info.setErrorString(QStringLiteral("Host not found (scripted)"));
        } else {
            info.setAddresses(addresses);
        }
        QMetaObject::invokeMethod(
            this, [this, info] { onHostResolved(info); }, Qt::QueuedConnection);
        return info.lookupId();
    }
};

// Every signal of a client, recorded.
struct ClientSignals {
    explicit ClientSignals(IcecastClient* client)
        : connected(client, &IcecastClient::connected),
          disconnected(client, &IcecastClient::disconnected),
          errors(client, &IcecastClient::connectionError),
          reconnecting(client, &IcecastClient::reconnecting),
          sendCompleted(client, &IcecastClient::sendCompleted),
          metadataSent(client, &IcecastClient::metadataSent),
          metadataFailed(client, &IcecastClient::metadataFailed) {}

    QString lastError() const {
        return errors.isEmpty() ? QString() : errors.last().at(0).toString();
    }

    QSignalSpy connected;
    QSignalSpy disconnected;
    QSignalSpy errors;
    QSignalSpy reconnecting;
    QSignalSpy sendCompleted;
    QSignalSpy metadataSent;
    QSignalSpy metadataFailed;
};

// A scripted server and a client whose every signal is recorded.
template <typename Client = IcecastClient>
struct Rig {
    ScriptedSourceServer server;
    Client client;
    ClientSignals sig{&client};
};

// Sockets this process holds (the scripted server's included).
int socketLinks() {
    int count = 0;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const QByteArray path = fds.filePath(name).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), target, sizeof(target) - 1);
        if (n > 0 && QByteArray(target, int(n)).startsWith("socket:")) ++count;
    }
    return count;
}

void connectTo(IcecastClient& client, quint16 port, const QString& mount = QStringLiteral("live")) {
    client.connectToServerAsync(kHost, port, mount, kUser, kPassword);
}

// Writes every few milliseconds until a write fails (the server went away), for at most about
// 5 s. Returns right after the failing write, before the queued loss event has had a chance to run.
bool sendUntilFailure(IcecastClient& client) {
    for (int i = 0; i < 1000; ++i) {
        if (!client.send(QByteArray(1024, 'a'))) return true;
        QTest::qWait(5);
    }
    return false;
}

}  // namespace

class TestIcecastClient : public QObject {
    Q_OBJECT

    void connectAndWait(IcecastClient& client, ClientSignals& sig, quint16 port) {
        const int before = sig.connected.count();
        connectTo(client, port);
        QTRY_COMPARE_WITH_TIMEOUT(sig.connected.count(), before + 1, 8000);
        QVERIFY(client.isConnected());
    }

    // Connected to `server` with reconnecting one second apart, then the server closes the
    // connection and the next write fails.
    void connectThenLose(IcecastClient& client, ClientSignals& sig, ScriptedSourceServer& server) {
        client.setReconnectInterval(1);
        connectAndWait(client, sig, server.port());
        server.closeAll();
        QVERIFY(sendUntilFailure(client));
    }

private Q_SLOTS:
    void handshakeSendsTheExactRequestThenAudio() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        client.setCodec(Codec::Opus);
        client.setBitrate(96);
        client.setSampleRate(48000);
        client.setChannels(2);
        client.setStreamName(QStringLiteral("Night Shift"));
        client.setStreamDescription(QStringLiteral("Calm music"));
        client.setStreamGenre(QStringLiteral("Ambient"));
        client.setStreamUrl(QStringLiteral("https://radio.example/night"));
        client.setPublic(true);
        connectAndWait(client, sig, server.port());
        QCOMPARE(sig.errors.count(), 0);

        // The bytes themselves and their order are pinned down by the request builder's own test;
        // here every value the client was given must reach the server.
        const QByteArray request = server.received(0);
        for (const QByteArray& line : QByteArrayList{
                 "PUT /live HTTP/1.1\r\n", "\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n",
                 "\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n",
                 "\r\nUser-Agent: Doredoradar/" + appidentity::version().toUtf8() + "\r\n",
                 "\r\nContent-Type: audio/ogg\r\n", "\r\nice-bitrate: 96\r\n",
                 "\r\nice-audio-info: ice-bitrate=96;ice-channels=2;ice-samplerate=48000\r\n",
                 "\r\nice-name: Night Shift\r\n", "\r\nice-description: Calm music\r\n",
                 "\r\nice-genre: Ambient\r\n", "\r\nice-url: https://radio.example/night\r\n",
                 "\r\nice-public: 1\r\n"}) {
            QVERIFY2(request.contains(line), line.constData());
        }
        QVERIFY(request.endsWith("\r\n\r\n"));

        QVERIFY(client.send("first-chunk"));
        QVERIFY(client.send("second"));
        QTRY_COMPARE(server.received(0), request + "first-chunksecond");
        QCOMPARE(sig.sendCompleted.count(), 2);
        QCOMPARE(sig.sendCompleted.at(0).at(0).toInt(), 11);
        QCOMPARE(sig.sendCompleted.at(0).at(2).toBool(), true);
        QCOMPARE(sig.sendCompleted.at(1).at(0).toInt(), 6);
        QCOMPARE(server.connectionCount(), 1);
    }

    void answers_data() {
        QTest::addColumn<QByteArrayList>("script");  // "<close>", "<silent>": see below
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("connections");
        const QString failed = QStringLiteral("Connection failed: ");
        QTest::newRow("200") << QByteArrayList{kOk} << true << QString() << 1;
        QTest::newRow("100 alone")
            << QByteArrayList{"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n"} << true
            << QString() << 1;
        QTest::newRow("400 then SOURCE accepted")
            << QByteArrayList{"HTTP/1.0 400 Bad Request\r\n\r\n", kOk} << true << QString() << 2;
        QTest::newRow("400 twice")
            << QByteArrayList{"HTTP/1.0 400 Bad Request\r\n\r\n"} << false
            << failed + "Server returned HTTP 400 (Bad Request or Not Found)" << 2;
        QTest::newRow("405 has no fallback")
            << QByteArrayList{"HTTP/1.1 405 Method Not Allowed\r\n\r\n"} << false
            << failed + "Server returned HTTP 405" << 1;
        QTest::newRow("100 and 401 in one read")
            << QByteArrayList{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 401 Authentication "
                              "Required\r\n\r\n"}
            << false << failed + "Invalid username or password (HTTP 401)" << 1;
        QTest::newRow("no space") << QByteArrayList{"Garbage\r\n\r\n"} << false
                                  << failed + "Invalid HTTP response from server" << 2;
        QTest::newRow("two-character status")
            << QByteArrayList{"HTTP/1.0 20"} << false
            << failed + "Malformed HTTP response (status code too short)" << 2;
        QTest::newRow("closed at once") << QByteArrayList{"<close>"} << false
                                        << failed + "Server did not respond to HTTP request" << 2;
        // Two attempts, each waiting the full 5 s for an answer.
        QTest::newRow("silent") << QByteArrayList{"<silent>"} << false
                                << failed + "Server did not respond to HTTP request" << 2;
    }

    void answers() {
        QFETCH(QByteArrayList, script);
        QFETCH(bool, connects);
        QFETCH(QString, error);
        QFETCH(int, connections);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        QList<Reply> replies;
        for (const QByteArray& step : script) {
            replies << (step == "<close>"    ? Reply::closeOnAccept()
                        : step == "<silent>" ? Reply::neverAnswer()
                                             : Reply::answer(step));
        }
        server.setSourceReplies(replies);
        QElapsedTimer clock;
        clock.start();
        connectTo(client, server.port());
        QTRY_COMPARE_WITH_TIMEOUT(sig.connected.count() + sig.errors.count(), 1, 20000);
        if (script.first() == "<silent>") QVERIFY(clock.elapsed() >= 9500);
        QCOMPARE(client.isConnected(), connects);
        QCOMPARE(sig.lastError(), error);
        QCOMPARE(server.connectionCount(), connections);
        if (connections == 2 && !script.startsWith("<close>")) {
            const QByteArray second = server.received(1);
            QVERIFY2(second.startsWith("SOURCE /live HTTP/1.0\r\n"), second.constData());
            QVERIFY(!second.contains("Expect"));
            QVERIFY(second.contains("\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"));
            QVERIFY(server.closedByClient(0));
        }
        if (!connects) {
            // Every connection of a failed handshake is closed, and a first connect is never
            // retried.
            for (int i = 0; i < connections; ++i)
                QTRY_VERIFY(server.closedByClient(i) || script.startsWith("<close>"));
            QTest::qWait(300);
            QCOMPARE(server.connectionCount(), connections);
            QCOMPARE(sig.reconnecting.count(), 0);
            QVERIFY(!client.isReconnecting());
        }
    }

    // Nothing listening is not a timeout: the user is told to look at the port.
    void refusedPortIsReportedAndNotRetried() {
        const quint16 port = testsupport::freePort();
        IcecastClient client;
        ClientSignals sig(&client);
        connectTo(client, port);
        QTRY_COMPARE_WITH_TIMEOUT(sig.errors.count(), 1, 15000);
        QCOMPARE(sig.lastError(),
                 QStringLiteral("Connection failed: Connection refused by 127.0.0.1:%1 \u2014 no "
                                "server is listening there. Check the port and that the server "
                                "is running.")
                     .arg(port));
        QTest::qWait(1200);
        QCOMPARE(sig.reconnecting.count(), 0);
        QCOMPARE(sig.errors.count(), 1);
    }

    void hostLookupFailureIsReported() {
        IcecastClient client;
        ClientSignals sig(&client);
        client.connectToServerAsync(QString(), 8000, QStringLiteral("live"), kUser, kPassword);
        QTRY_COMPARE(sig.errors.count(), 1);
        QVERIFY2(sig.lastError().startsWith(
                     QStringLiteral("Connection failed: Could not resolve hostname '':")),
                 qPrintable(sig.lastError()));
        QCOMPARE(sig.reconnecting.count(), 0);
    }

    void lookupFailureEndsTheSeries_data() {
        QTest::addColumn<int>("maxAttempts");
        QTest::newRow("on the only attempt") << 1;
        QTest::newRow("on the last of two") << 2;
    }

    void lookupFailureEndsTheSeries() {
        QFETCH(int, maxAttempts);
        Rig<ScriptedLookupClient> rig;
        auto& [server, client, sig] = rig;
        client.setMaxReconnectAttempts(maxAttempts);
        QList<bool> reconnectingWhenReported;
        connect(&client, &IcecastClient::connectionError, this,
                [&] { reconnectingWhenReported << client.isReconnecting(); });
        client.setReconnectInterval(1);
        connectAndWait(client, sig, server.port());
        client.scriptLookups = true;  // from now on the name no longer resolves
        server.closeAll();
        QVERIFY(sendUntilFailure(client));

        QTRY_COMPARE_WITH_TIMEOUT(sig.errors.count(), 1, 8000);
        QCOMPARE(sig.lastError(),
                 QStringLiteral("Connection failed: Could not resolve hostname '127.0.0.1': Host "
                                "not found (scripted)"));
        QCOMPARE(reconnectingWhenReported, QList<bool>{false});
        QCOMPARE(sig.disconnected.count(), 1);
        QCOMPARE(sig.reconnecting.last().at(0).toInt(), maxAttempts);
        // The series is over: no countdown tick and no attempt after the error.
        const int ticks = sig.reconnecting.count();
        QTest::qWait(1300);
        QCOMPARE(sig.reconnecting.count(), ticks);
        QCOMPARE(client.lookups, 1 + maxAttempts);
        QCOMPARE(sig.errors.count(), 1);
    }

    // Every field is checked by one function (the wire test names them all): nothing is sent.
    void unsafeValuesAreRefusedBeforeAnythingIsSent_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("user") << "dj\r\n\r\nGET / HTTP/1.0" << "x" << "The user name";
        QTest::newRow("stream name") << kUser << "Name\r\nice-public: 1" << "The stream name";
    }

    void unsafeValuesAreRefusedBeforeAnythingIsSent() {
        QFETCH(QString, user);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        client.setStreamName(name);
        const int socketsBefore = socketLinks();
        client.connectToServerAsync(kHost, server.port(), QStringLiteral("live"), user, kPassword);
        QCOMPARE(sig.errors.count(), 0);  // reported after the call returns
        QTRY_COMPARE(sig.errors.count(), 1);
        QCOMPARE(sig.lastError(),
                 QStringLiteral("Connection failed: %1 must not contain line breaks or other "
                                "control characters")
                     .arg(reason));
        QCOMPARE(socketLinks(), socketsBefore);
        QTest::qWait(200);
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(sig.connected.count(), 0);
    }

    void sendOnlyWhileConnected() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        QVERIFY(!client.send("early"));
        server.setSourceReplies({Reply::neverAnswer()});
        connectTo(client, server.port());
        QTRY_COMPARE(server.connectionCount(), 1);
        QVERIFY(!client.send("during the handshake"));
        QCOMPARE(sig.sendCompleted.count(), 0);
        client.disconnectFromServer();
    }

    // After the write that finds the server gone, before the queued loss event has run: left
    // alone, the loss is reported once; stopped, the source socket is closed and nothing more is
    // said; connected elsewhere, the dead connection ends once and the new one carries on.
    void afterAFailedWrite_data() {
        QTest::addColumn<QString>("then");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("stop") << "stop";
        QTest::newRow("connect elsewhere") << "connect";
    }

    void afterAFailedWrite() {
        QFETCH(QString, then);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        ScriptedSourceServer second;
        // Left alone, the loss is reported and not retried.
        client.setAutoReconnect(then != QLatin1String("nothing"));
        const int socketsBefore = socketLinks();
        connectAndWait(client, sig, server.port());
        server.closeAll();
        QVERIFY(sendUntilFailure(client));
        if (then == QLatin1String("nothing")) {
            const int completed = sig.sendCompleted.count();
            QCOMPARE(sig.sendCompleted.last().at(2).toBool(), false);
            // Further writes fail at once and say nothing.
            QVERIFY(!client.send("more"));
            QCOMPARE(sig.sendCompleted.count(), completed);
            QTRY_COMPARE(sig.errors.count(), 1);
            QCOMPARE(sig.lastError(),
                     QStringLiteral("Connection lost: Send failed - connection lost"));
            QVERIFY(!client.isConnected());
            QVERIFY(!client.send("after"));
            int failedWrites = 0;
            for (const auto& args : sig.sendCompleted) failedWrites += args.at(2).toBool() ? 0 : 1;
            QCOMPARE(failedWrites, 1);
        } else if (then == QLatin1String("stop")) {
            client.disconnectFromServer();
            QCOMPARE(socketLinks(), socketsBefore);
        } else {
            connectTo(client, second.port());
            QCOMPARE(sig.disconnected.count(), 1);
            QTRY_COMPARE(sig.connected.count(), 2);
            QVERIFY(client.send("fresh"));
            QTRY_VERIFY(second.received(0).endsWith("fresh"));
        }
        QTest::qWait(300);
        QCOMPARE(sig.disconnected.count(), 1);
        QCOMPARE(sig.errors.count(), then == QLatin1String("nothing") ? 1 : 0);
        QCOMPARE(sig.reconnecting.count(), 0);
        QVERIFY(!client.isReconnecting());
    }

    void cancelledInTheMiddleOfTheHandshake_data() {
        QTest::addColumn<int>("answerDelayMs");  // -1: never answers
        QTest::addColumn<bool>("viaCancel");
        QTest::newRow("no answer, disconnect") << -1 << false;
        QTest::newRow("late answer, disconnect") << 300 << false;
        QTest::newRow("late answer, cancel") << 300 << true;
    }

    void cancelledInTheMiddleOfTheHandshake() {
        QFETCH(int, answerDelayMs);
        QFETCH(bool, viaCancel);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        server.setSourceReplies(
            {answerDelayMs < 0 ? Reply::neverAnswer() : Reply::answer(kOk, answerDelayMs)});
        connectTo(client, server.port());
        QTRY_COMPARE(server.connectionCount(), 1);  // the worker now waits for the answer
        if (viaCancel) {
            client.cancelReconnect();
        } else {
            client.disconnectFromServer();
        }
        QTRY_VERIFY(server.closedByClient(0));
        QTest::qWait(qMax(answerDelayMs, 0) + 400);
        QCOMPARE(server.connectionCount(), 1);  // no SOURCE fallback either
        QCOMPARE(sig.connected.count(), 0);
        QCOMPARE(sig.errors.count(), 0);
        QVERIFY(!client.send("nothing"));
    }

    // A connect to a second server ends the first connection however far it had got; a late
    // answer of the first server changes nothing.
    void aSecondConnectEndsTheFirst_data() {
        QTest::addColumn<int>("firstAnswerDelayMs");
        QTest::addColumn<bool>("disconnectFirst");
        QTest::newRow("disconnect during the handshake, then connect") << 400 << true;
        QTest::newRow("connect during the handshake") << 300 << false;
        QTest::newRow("connect while connected") << 0 << false;
    }

    void aSecondConnectEndsTheFirst() {
        QFETCH(int, firstAnswerDelayMs);
        QFETCH(bool, disconnectFirst);
        Rig<> rig;
        auto& [first, client, sig] = rig;
        ScriptedSourceServer second;
        first.setSourceReplies({Reply::answer(kOk, firstAnswerDelayMs)});
        const bool connectedFirst = firstAnswerDelayMs == 0;
        if (connectedFirst) {
            connectAndWait(client, sig, first.port());
        } else {
            connectTo(client, first.port());
            QTRY_COMPARE(first.connectionCount(), 1);
        }
        if (disconnectFirst) client.disconnectFromServer();
        connectTo(client, second.port());
        if (connectedFirst) QCOMPARE(sig.disconnected.count(), 1);
        const int connections = connectedFirst ? 2 : 1;
        QTRY_COMPARE(sig.connected.count(), connections);
        QTest::qWait(firstAnswerDelayMs + 300);  // the first server has answered by now
        QCOMPARE(sig.connected.count(), connections);
        QCOMPARE(sig.errors.count(), 0);

        QVERIFY(client.send("for-the-second"));
        QTRY_VERIFY(second.received(0).endsWith("for-the-second"));
        QVERIFY(!first.received(0).contains("for-the-second"));
        QTRY_VERIFY(first.closedByClient(0));
    }

    void everyLookedUpAddressIsTried() {
        Rig<ScriptedLookupClient> rig;
        auto& [server, client, sig] = rig;
        client.scriptLookups = true;
        // Neither of the first two is served: the server listens on 127.0.0.1 only.
        client.addresses = {QHostAddress(QStringLiteral("::1")),
                            QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress::LocalHost};
        client.connectToServerAsync(QStringLiteral("radio.test"), server.port(),
                                    QStringLiteral("live"), kUser, kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(sig.connected.count() + sig.errors.count(), 1, 15000);
        QCOMPARE(sig.lastError(), QString());
        QCOMPARE(server.connectionCount(), 1);
        QVERIFY(server.received(0).contains("\r\nHost: radio.test:"));
    }

    void reconnectSucceedsAndStartsCountingAfresh() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        client.setReconnectInterval(1);
        connectAndWait(client, sig, server.port());
        for (int round = 1; round <= 2; ++round) {
            const int reconnectingBefore = sig.reconnecting.count();
            server.closeAll();
            QVERIFY(sendUntilFailure(client));
            QTRY_COMPARE_WITH_TIMEOUT(sig.connected.count(), round + 1, 8000);
            QCOMPARE(sig.disconnected.count(), round);
            QCOMPARE(sig.errors.count(), 0);
            // Each loss starts a new series at attempt 1 with the countdown at the delay.
            QCOMPARE(sig.reconnecting.at(reconnectingBefore), (QList<QVariant>{1, 10, 1}));
            QVERIFY(!client.isReconnecting());
            QVERIFY(client.send("back"));
        }
        QCOMPARE(server.connectionCount(), 3);
    }

    void seriesReportsCredentialsButNotTimeouts() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        server.setSourceReplies(
            {Reply::answer(kOk), Reply::answer("HTTP/1.0 401 Authentication Required\r\n\r\n"),
             Reply::closeOnAccept()});
        client.setMaxReconnectAttempts(3);
        QList<bool> reconnectingWhenReported;
        connect(&client, &IcecastClient::connectionError, this,
                [&] { reconnectingWhenReported << client.isReconnecting(); });
        connectThenLose(client, sig, server);

        QTRY_COMPARE_WITH_TIMEOUT(sig.errors.count(), 2, 10000);
        QCOMPARE(sig.errors.at(0).at(0).toString(),
                 QStringLiteral("Connection failed: Invalid username or password (HTTP 401)"));
        QCOMPARE(sig.lastError(),
                 QStringLiteral("Connection failed: Server did not respond to HTTP request"));
        // The 401 came inside the running series; the last error ended it first.
        QCOMPARE(reconnectingWhenReported, (QList<bool>{true, false}));
        QCOMPARE(server.connectionCount(), 1 + 1 + 2 + 2);
        const int ticks = sig.reconnecting.count();
        QTest::qWait(1300);
        QCOMPARE(sig.reconnecting.count(), ticks);
        QCOMPARE(server.connectionCount(), 6);
    }

    void loweredMaximumEndsTheSeriesVisibly() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        connect(&client, &IcecastClient::reconnecting, this,
                [&] { client.setMaxReconnectAttempts(0); }, Qt::SingleShotConnection);
        bool seenReconnecting = true;
        bool seenAuto = true;
        connect(&client, &IcecastClient::connectionError, this, [&] {
            seenReconnecting = client.isReconnecting();
            seenAuto = client.autoReconnect();
        });
        connectThenLose(client, sig, server);
        QTRY_COMPARE(sig.errors.count(), 1);
        QCOMPARE(sig.lastError(),
                 QStringLiteral("Max reconnect attempts reached. Auto-reconnect disabled."));
        QVERIFY(!seenReconnecting);
        QVERIFY(!seenAuto);
        QCOMPARE(server.connectionCount(), 1);

        // The next explicit connect of a client that had been connected re-arms reconnecting.
        client.setMaxReconnectAttempts(10);
        connectTo(client, server.port());
        QVERIFY(client.autoReconnect());
        QTRY_COMPARE(sig.connected.count(), 2);
    }

    // However the series is cancelled (while it waits, from its own countdown signal, or while
    // an attempt waits for an answer), nothing more is tried and nothing is reported; the client
    // stays usable, with automatic reconnection still on.
    void cancellingEndsTheSeries_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("during the wait") << "wait";
        QTest::newRow("from the reconnecting signal") << "signal";
        QTest::newRow("during an attempt") << "attempt";
    }

    void cancellingEndsTheSeries() {
        QFETCH(QString, when);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        server.setSourceReplies({Reply::answer(kOk), Reply::neverAnswer()});
        if (when == QLatin1String("signal")) {
            connect(&client, &IcecastClient::reconnecting, &client,
                    &IcecastClient::cancelReconnect, Qt::SingleShotConnection);
        }
        connectThenLose(client, sig, server);
        if (when == QLatin1String("wait")) {
            QTRY_COMPARE(sig.reconnecting.count(), 1);
            QCOMPARE(sig.reconnecting.at(0), (QList<QVariant>{1, 10, 1}));
            QVERIFY(client.isReconnecting());
            client.cancelReconnect();
        } else if (when == QLatin1String("attempt")) {
            QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, 5000);
            client.cancelReconnect();
            QTRY_VERIFY(server.closedByClient(1));
        }
        QTRY_COMPARE(sig.disconnected.count(), 2);  // the loss, then the cancellation
        QVERIFY(!client.isReconnecting());
        const int ticks = sig.reconnecting.count();
        if (when == QLatin1String("signal")) QCOMPARE(ticks, 1);
        const int connections = server.connectionCount();
        QTest::qWait(1300);
        QCOMPARE(sig.reconnecting.count(), ticks);
        QCOMPARE(server.connectionCount(), connections);
        QCOMPARE(connections, when == QLatin1String("attempt") ? 2 : 1);
        QCOMPARE(sig.connected.count(), 1);
        QCOMPARE(sig.errors.count(), 0);
        QVERIFY(client.autoReconnect());

        server.setSourceReplies({Reply::answer(kOk)});
        connectAndWait(client, sig, server.port());
    }

    void clientDestroyedDuringTheHandshake() {
        ScriptedSourceServer server;
        server.setSourceReplies({Reply::answer(kOk, 200)});
        auto client = std::make_unique<IcecastClient>();
        connectTo(*client, server.port());
        QTRY_COMPARE(server.connectionCount(), 1);
        client.reset();
        QTRY_VERIFY(server.closedByClient(0));
        QTest::qWait(400);  // a late answer reaches nobody
        QCOMPARE(server.connectionCount(), 1);
    }

    void titleRequestAndAcceptedAnswer() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        QVERIFY(!client.sendMetadata(QStringLiteral("x y"), QStringLiteral("abc")));
        QCOMPARE(server.metadataRequestCount(), 0);

        connectTo(client, server.port(), QStringLiteral("my live&x"));
        QTRY_COMPARE(sig.connected.count(), 1);
        QVERIFY(client.sendMetadata(QStringLiteral("x y"), QStringLiteral("abc")));
        QTRY_COMPARE(sig.metadataSent.count(), 1);
        QCOMPARE(server.metadataRequest(0),
                 "GET /admin/metadata?mode=updinfo&mount=/my%20live%26x&song=abc%20-%20x%20y "
                 "HTTP/1.0\r\n"
                 "User-Agent: " + appidentity::userAgent().toLatin1() + "\r\n"
                 "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                 "Host: 127.0.0.1:" +
                     QByteArray::number(server.port()) + "\r\n\r\n");

        // The audio connection is untouched by title requests.
        QVERIFY(client.send("audio"));
    }

    void titleAnswers_data() {
        QTest::addColumn<QByteArray>("answer");  // "<silent>": never answers
        QTest::addColumn<QString>("error");      // empty: the title counts as sent
        QTest::newRow("ogg mount refuses")
            << QByteArray(
                   "HTTP/1.0 200 OK\r\n\r\n<iceresponse><message>Mountpoint will not "
                   "accept URL updates</message></iceresponse>")
            << "HTTP/1.0 200 OK: Mountpoint will not accept URL updates";
        QTest::newRow("wrong password")
            << QByteArray("HTTP/1.0 401 Authentication Required\r\n\r\n")
            << "HTTP/1.0 401 Authentication Required";
        QTest::newRow("closed without a word") << QByteArray() << QString();
        QTest::newRow("no answer, after a wait") << QByteArray("<silent>") << QString();
    }

    void titleAnswers() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        Reply reply = answer == "<silent>" ? Reply::neverAnswer() : Reply::answer(answer);
        reply.closeAfterMs = 0;
        server.setMetadataReply(reply);
        connectAndWait(client, sig, server.port());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(client.sendMetadata(QStringLiteral("t"), QStringLiteral("a")));
        QTRY_COMPARE_WITH_TIMEOUT(sig.metadataSent.count() + sig.metadataFailed.count(), 1, 8000);
        if (answer == "<silent>") QVERIFY(timer.elapsed() >= 4900);
        QCOMPARE(sig.metadataFailed.isEmpty() ? QString() : sig.metadataFailed[0][0].toString(),
                 error);
        QCOMPARE(server.metadataRequestCount(), 1);
        QVERIFY(client.isConnected());
    }

    // After a 200 the server's public status is read until it shows the title (up to 5 s).
    void titleConfirmation_data() {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<QByteArray>("shownTitle");
        QTest::addColumn<TitleConfirmation::Outcome>("outcome");
        QTest::newRow("shown") << Codec::Mp3 << QByteArray("a - t")
                               << TitleConfirmation::Outcome::Confirmed;
        QTest::newRow("never shown")
            << Codec::Aac << QByteArray("Old Song") << TitleConfirmation::Outcome::NotShown;
        QTest::newRow("Ogg") << Codec::Opus << QByteArray("a - t")
                             << TitleConfirmation::Outcome::NotForOgg;
    }

    void titleConfirmation() {
        QFETCH(Codec, codec);
        QFETCH(QByteArray, shownTitle);
        Rig<> rig;
        auto& [server, client, sig] = rig;
        server.setStatusReply(Reply::answer(
            "HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n{\"icestats\":{\"source\":{"
            "\"listenurl\":\"http://127.0.0.1/live\",\"title\":\"" +
                shownTitle + "\"}}}",
            0, 0));
        client.setCodec(codec);
        connectAndWait(client, sig, server.port());
        QSignalSpy confirmation(&client, &IcecastClient::titleConfirmation);
        QVERIFY(client.sendMetadata(QStringLiteral("t"), QStringLiteral("a")));
        QTRY_COMPARE_WITH_TIMEOUT(confirmation.count(), 1, 8000);
        QCOMPARE(sig.metadataSent.count(), 1);
        QTEST(confirmation[0][0].value<TitleConfirmation::Outcome>(), "outcome");
        QCOMPARE(confirmation[0][1].toString(), QStringLiteral("a - t"));
        if (codec == Codec::Opus) QCOMPARE(server.statusRequestCount(), 0);
    }

    // A slow answer holds up neither the thread nor the audio; a newer title supersedes it.
    void titleWaitsOffTheClientsThread() {
        Rig<> rig;
        auto& [server, client, sig] = rig;
        server.setMetadataReply(Reply::answer("HTTP/1.0 200 OK\r\n\r\n", 3000, 0));
        connectAndWait(client, sig, server.port());
        QElapsedTimer clock;
        qint64 lastTickMs = 0, largestGapMs = 0;
        QByteArray sent;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            largestGapMs = std::max(largestGapMs, clock.elapsed() - lastTickMs);
            lastTickMs = clock.elapsed();
            sent += QByteArray::number(lastTickMs) + ';';
            rig.client.send(QByteArray::number(lastTickMs) + ';');
        });
        clock.start();
        tick.start(10);
        QVERIFY(client.sendMetadata(QStringLiteral("first"), QString()));
        QTRY_COMPARE(server.metadataRequestCount(), 1);
        QVERIFY(client.sendMetadata(QStringLiteral("second"), QString()));
        const qint64 secondSentMs = clock.elapsed();
        QTRY_COMPARE_WITH_TIMEOUT(sig.metadataSent.count(), 1, 8000);
        QVERIFY(clock.elapsed() - secondSentMs >= 2800);
        QTest::qWait(300);  // the first one's answer would be due by now
        tick.stop();
        QCOMPARE(sig.metadataSent.count() + sig.metadataFailed.count(), 1);
        QTRY_COMPARE(server.receivedBody(0), sent);
        qInfo() << "Largest gap between 10 ms ticks:" << largestGapMs << "ms";
        QVERIFY2(largestGapMs < 500, qPrintable(QString::number(largestGapMs)));
    }
};

QTEST_GUILESS_MAIN(TestIcecastClient)
#include "test_icecast_client.moc"
