// The command-line broadcaster's arguments: the server address, option values and their ranges,
// defaults, and the combinations that make no sense.
#include <QtTest>

#include "app/cli_options.h"
#include "audio/encoder_settings.h"

namespace {

struct Parsed {
    bool ok = false;
    CliOptions options;
    QString error;
};

Parsed parse(const QStringList& arguments, const QString& environmentPassword = QString()) {
    Parsed parsed;
    parsed.ok = cli::parseArguments(arguments, environmentPassword, &parsed.options, &parsed.error);
    return parsed;
}

QStringList broadcast(const QStringList& more = {}) {
    return QStringList{QStringLiteral("icecast://dj:s3cret@radio.example:8010/live"),
                       QStringLiteral("--deck1"), QStringLiteral("default")} +
           more;
}

}  // namespace

class TestCliOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void serverAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("environmentPassword");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("mount");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("full") << "icecast://dj:s3cret@radio.example:8010/live"
                              << "" << true << "radio.example" << 8010 << "/live"
                              << "dj"
                              << "s3cret";
        QTest::newRow("defaults") << "icecast://:pw@127.0.0.1/stream"
                                  << "" << true << "127.0.0.1" << 8000 << "/stream"
                                  << "source"
                                  << "pw";
        QTest::newRow("escaped password") << "icecast://source:a%40b%3Ac%2F@h/m"
                                          << "" << true << "h" << 8000 << "/m"
                                          << "source"
                                          << "a@b:c/";
        QTest::newRow("password from the environment") << "icecast://source@h:9000/m"
                                                       << "from-env" << true << "h" << 9000 << "/m"
                                                       << "source"
                                                       << "from-env";
        QTest::newRow("ipv6") << "icecast://source:pw@[::1]:8000/m"
                              << "" << true << "::1" << 8000 << "/m"
                              << "source"
                              << "pw";
        QTest::newRow("no password anywhere") << "icecast://source@h/m"
                                              << "" << false << "" << 0 << ""
                                              << ""
                                              << "";
        QTest::newRow("no mount") << "icecast://source:pw@h:8000/"
                                  << "" << false << "" << 0 << ""
                                  << ""
                                  << "";
        QTest::newRow("another scheme") << "http://source:pw@h:8000/m"
                                        << "" << false << "" << 0 << ""
                                        << ""
                                        << "";
        QTest::newRow("port out of range") << "icecast://source:pw@h:70000/m"
                                           << "" << false << "" << 0 << ""
                                           << ""
                                           << "";
        QTest::newRow("query") << "icecast://source:pw@h/m?x=1"
                               << "" << false << "" << 0 << ""
                               << ""
                               << "";
    }
    void serverAddress() {
        QFETCH(QString, url);
        QFETCH(QString, environmentPassword);
        QFETCH(bool, ok);
        const Parsed parsed =
            parse({url, QStringLiteral("--deck1"), QStringLiteral("1")}, environmentPassword);
        QCOMPARE(parsed.ok, ok);
        if (!ok) {
            QVERIFY(!parsed.error.isEmpty());
            // A refused address never shows its password.
            QVERIFY(!parsed.error.contains(QStringLiteral(":pw@")));
            return;
        }
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, mount);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QCOMPARE(parsed.options.host, host);
        QCOMPARE(int(parsed.options.port), port);
        QCOMPARE(parsed.options.mount, mount);
        QCOMPARE(parsed.options.username, user);
        QCOMPARE(parsed.options.password, password);
        QVERIFY(!parsed.options.serverForDisplay().contains(password));
    }

    // Without options the stream is the settings store's default one.
    void defaultsAreTheSettingsDefaults() {
        const Parsed parsed = parse(broadcast());
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        const CliOptions& o = parsed.options;
        QCOMPARE(o.codec, Codec::Opus);
        QCOMPARE(o.bitrateKbps, 128);
        QCOMPARE(o.sampleRateHz, 48000);
        QCOMPARE(o.channels, 2);
        QCOMPARE(o.streamName, QStringLiteral("Unspecified Stream"));
        QCOMPARE(o.streamDescription, QStringLiteral("Unspecified Stream"));
        QCOMPARE(o.streamGenre, QStringLiteral("Unspecified"));
        QVERIFY(!o.isPublic);
        QVERIFY(o.autoReconnect);
        QCOMPARE(o.reconnectDelaySeconds, 5);
        QCOMPARE(o.maxRetries, 10);
        QCOMPARE(o.durationSeconds, 0);
        QCOMPARE(o.duckByDeck, 0);
        QVERIFY(!o.monitor);
        QCOMPARE(o.listenUrl(), QStringLiteral("http://radio.example:8010/live"));
        QCOMPARE(o.serverForDisplay(), QStringLiteral("icecast://dj@radio.example:8010/live"));
    }

    void everyOptionIsTaken() {
        const Parsed parsed = parse(broadcast({QStringLiteral("--deck2-app"),
                                               QStringLiteral("vlc"),
                                               QStringLiteral("--codec"),
                                               QStringLiteral("MP3"),
                                               QStringLiteral("--bitrate=192"),
                                               QStringLiteral("--samplerate"),
                                               QStringLiteral("44100"),
                                               QStringLiteral("--channels"),
                                               QStringLiteral("1"),
                                               QStringLiteral("--volume1"),
                                               QStringLiteral("-6.5"),
                                               QStringLiteral("--volume2"),
                                               QStringLiteral("3"),
                                               QStringLiteral("--crossfader"),
                                               QStringLiteral("-0.25"),
                                               QStringLiteral("--duck-by"),
                                               QStringLiteral("1"),
                                               QStringLiteral("--duck-preset"),
                                               QStringLiteral("2"),
                                               QStringLiteral("--monitor"),
                                               QStringLiteral("Headphones"),
                                               QStringLiteral("--name"),
                                               QStringLiteral("Night Shift"),
                                               QStringLiteral("--public"),
                                               QStringLiteral("--title"),
                                               QStringLiteral("A - B"),
                                               QStringLiteral("--reconnect-delay"),
                                               QStringLiteral("0"),
                                               QStringLiteral("--retries"),
                                               QStringLiteral("3"),
                                               QStringLiteral("--duration"),
                                               QStringLiteral("60"),
                                               QStringLiteral("--log-file")}));
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        const CliOptions& o = parsed.options;
        QCOMPARE(o.deck2App, QStringLiteral("vlc"));
        QCOMPARE(o.codec, Codec::Mp3);
        QCOMPARE(o.bitrateKbps, 192);
        QCOMPARE(o.sampleRateHz, 44100);
        QCOMPARE(o.channels, 1);
        QCOMPARE(o.volume1Db, -6.5);
        QCOMPARE(o.volume2Db, 3.0);
        QCOMPARE(o.crossfader, -0.25);
        QCOMPARE(o.duckByDeck, 1);
        QCOMPARE(o.duckPreset, 2);
        QVERIFY(o.monitor);
        QCOMPARE(o.monitorDevice, QStringLiteral("Headphones"));
        QCOMPARE(o.streamName, QStringLiteral("Night Shift"));
        QVERIFY(o.isPublic);
        QCOMPARE(o.title, QStringLiteral("A - B"));
        QCOMPARE(o.reconnectDelaySeconds, 0);
        QCOMPARE(o.maxRetries, 3);
        QCOMPARE(o.durationSeconds, 60);
        QVERIFY(o.logFile);
    }

    // The monitor's device is optional: what follows is taken only when it is neither an option
    // nor the server.
    void monitorDeviceIsOptional() {
        Parsed parsed =
            parse({QStringLiteral("--monitor"), QStringLiteral("icecast://source:pw@h/m"),
                   QStringLiteral("--deck1"), QStringLiteral("0")});
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QVERIFY(parsed.options.monitor);
        QVERIFY(parsed.options.monitorDevice.isEmpty());
        QCOMPARE(parsed.options.host, QStringLiteral("h"));

        parsed = parse(broadcast({QStringLiteral("--monitor"), QStringLiteral("--no-reconnect")}));
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QVERIFY(parsed.options.monitorDevice.isEmpty());
        QVERIFY(!parsed.options.autoReconnect);
    }

    void nonsenseIsRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("no deck") << QStringList{QStringLiteral("icecast://source:pw@h/m")};
        QTest::newRow("two servers") << broadcast({QStringLiteral("icecast://source:pw@h/n")});
        QTest::newRow("unknown codec")
            << broadcast({QStringLiteral("--codec"), QStringLiteral("flac")});
        QTest::newRow("bitrate too high")
            << broadcast({QStringLiteral("--bitrate"), QStringLiteral("500")});
        QTest::newRow("bitrate not a number")
            << broadcast({QStringLiteral("--bitrate"), QStringLiteral("fast")});
        QTest::newRow("three channels")
            << broadcast({QStringLiteral("--channels"), QStringLiteral("3")});
        QTest::newRow("crossfader past the end")
            << broadcast({QStringLiteral("--crossfader"), QStringLiteral("1.5")});
        QTest::newRow("volume not finite")
            << broadcast({QStringLiteral("--volume1"), QStringLiteral("nan")});
        QTest::newRow("deck 2 twice")
            << broadcast({QStringLiteral("--deck2"), QStringLiteral("1"),
                          QStringLiteral("--deck2-app"), QStringLiteral("vlc")});
        QTest::newRow("ducking without a second deck")
            << broadcast({QStringLiteral("--duck-by"), QStringLiteral("1")});
        QTest::newRow("preset without ducking")
            << broadcast({QStringLiteral("--deck2"), QStringLiteral("1"),
                          QStringLiteral("--duck-preset"), QStringLiteral("1")});
        QTest::newRow("preset out of range") << broadcast(
            {QStringLiteral("--deck2"), QStringLiteral("1"), QStringLiteral("--duck-by"),
             QStringLiteral("2"), QStringLiteral("--duck-preset"), QStringLiteral("6")});
        QTest::newRow("missing value") << broadcast({QStringLiteral("--bitrate")});
        QTest::newRow("value on a switch") << broadcast({QStringLiteral("--public=yes")});
        QTest::newRow("unknown option") << broadcast({QStringLiteral("--loud")});
        QTest::newRow("zero duration")
            << broadcast({QStringLiteral("--duration"), QStringLiteral("0")});
    }
    void nonsenseIsRefused() {
        QFETCH(QStringList, arguments);
        const Parsed parsed = parse(arguments);
        QVERIFY(!parsed.ok);
        QVERIFY(!parsed.error.isEmpty());
        QVERIFY(!parsed.error.contains(QStringLiteral("s3cret")));
    }

    void commandsNeedNoServer() {
        QCOMPARE(parse({QStringLiteral("--list-devices")}).options.command,
                 CliOptions::Command::ListDevices);
        QCOMPARE(parse({QStringLiteral("--list-apps")}).options.command,
                 CliOptions::Command::ListApps);
        QCOMPARE(parse({QStringLiteral("--bitrate"), QStringLiteral("1"), QStringLiteral("--help")})
                     .options.command,
                 CliOptions::Command::Help);
        QVERIFY(cli::usage().contains(QStringLiteral("xvfb-run")));
        QVERIFY(cli::usage().contains(QStringLiteral("--duck-preset")));
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
