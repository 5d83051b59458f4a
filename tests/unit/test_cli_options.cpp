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
        const auto row = [](const char* name, const char* url, const char* environmentPassword,
                            const char* host, int port, const char* mount, const char* user,
                            const char* password) {
            QTest::newRow(name) << url << environmentPassword << true << host << port << mount
                                << user << password;
        };
        row("full", "icecast://dj:s3cret@radio.example:8010/live", "", "radio.example", 8010,
            "/live", "dj", "s3cret");
        row("defaults", "icecast://:pw@127.0.0.1/stream", "", "127.0.0.1", 8000, "/stream",
            "source", "pw");
        row("escaped password", "icecast://source:a%40b%3Ac%2F@h/m", "", "h", 8000, "/m", "source",
            "a@b:c/");
        row("password from the environment", "icecast://source@h:9000/m", "from-env", "h", 9000,
            "/m", "source", "from-env");
        row("ipv6", "icecast://source:pw@[::1]:8000/m", "", "::1", 8000, "/m", "source", "pw");
        for (const char* refused :
             {"icecast://source@h/m", "icecast://source:pw@h:8000/", "http://source:pw@h:8000/m",
              "icecast://source:pw@h:70000/m", "icecast://source:pw@h/m?x=1"}) {
            QTest::newRow(refused) << refused << "" << false << "" << 0 << "" << "" << "";
        }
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
    // (The codec and the listen address the broadcaster's own test sees.)
    void defaultsAreTheSettingsDefaults() {
        const Parsed parsed = parse(broadcast());
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        const CliOptions& o = parsed.options;
        QCOMPARE(o.streamName, QStringLiteral("Unspecified Stream"));
        QVERIFY(o.autoReconnect);
        QCOMPARE(o.reconnectDelaySeconds, 5);
        QCOMPARE(o.maxRetries, 10);
        QCOMPARE(o.serverForDisplay(), QStringLiteral("icecast://dj@radio.example:8010/live"));
    }

    void everyOptionIsTaken() {
        const Parsed parsed = parse(broadcast(QProcess::splitCommand(QStringLiteral(
            "--deck2-app vlc --codec MP3 --bitrate=192 --samplerate 44100 --channels 1 "
            "--volume1 -6.5 --volume2 3 --crossfader -0.25 --duck-by 1 --duck-preset 2 "
            "--monitor Headphones --name \"Night Shift\" --public --title \"A - B\" "
            "--reconnect-delay 0 --retries 3 --duration 60 --log-file"))));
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
        for (const char* more :
             {"icecast://source:pw@h/n", "--codec flac", "--bitrate 500", "--bitrate fast",
              "--channels 3", "--crossfader 1.5", "--volume1 nan", "--deck2 1 --deck2-app vlc",
              "--duck-by 1", "--deck2 1 --duck-preset 1", "--deck2 1 --duck-by 2 --duck-preset 6",
              "--bitrate", "--public=yes", "--loud", "--duration 0"}) {
            QTest::newRow(more) << broadcast(QString::fromLatin1(more).split(QLatin1Char(' ')));
        }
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
