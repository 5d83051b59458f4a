#include "app/cli_options.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>

#include "audio/encoder_settings.h"
#include "audio/voice_ducker.h"
#include "core/settings_keys.h"

namespace {

constexpr int kMinSampleRateHz = 8000;
constexpr int kMaxSampleRateHz = 96000;
constexpr double kMinVolumeDb = -90.0;  // silence
constexpr double kMaxVolumeDb = 20.0;   // the mixer's gain limit (10×)

// The address as typed, with whatever stands between "//" and the last "@" (the user and
// password) left out, for messages.
QString withoutUserInfo(const QString& text) {
    static const QRegularExpression userInfo(QStringLiteral("//[^/]*@"));
    return QString(text).replace(userInfo, QStringLiteral("//…@"));
}

bool parseServerUrl(const QString& text, const QString& passwordFromEnvironment,
                    CliOptions* options, QString* error) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() ||
        url.scheme().compare(QLatin1String("icecast"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        *error = QStringLiteral(
                     "the server must read icecast://USER:PASSWORD@HOST:PORT/MOUNT (got \"%1\")")
                     .arg(withoutUserInfo(text));
        return false;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("the server address takes no query or fragment");
        return false;
    }
    const QString mount = url.path(QUrl::FullyDecoded);
    if (mount.isEmpty() || mount == QLatin1String("/")) {
        *error = QStringLiteral(
            "the server address needs a mount point, as in "
            "icecast://source:secret@host:8000/live");
        return false;
    }
    options->host = url.host(QUrl::FullyDecoded);
    options->port = static_cast<quint16>(url.port(8000));
    if (options->port == 0) {
        *error = QStringLiteral("the port must be 1..65535");
        return false;
    }
    options->mount = mount;
    const QString user = url.userName(QUrl::FullyDecoded);
    if (!user.isEmpty()) options->username = user;
    options->password =
        url.password().isEmpty() ? passwordFromEnvironment : url.password(QUrl::FullyDecoded);
    if (options->password.isEmpty()) {
        *error = QStringLiteral("no source password: give it in the address or in %1")
                     .arg(QLatin1String(cli::kPasswordEnvironment));
        return false;
    }
    return true;
}

bool parseNumber(const QString& option, const QString& text, int minimum, int maximum, int* value,
                 QString* error) {
    bool ok = false;
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < minimum || parsed > maximum) {
        *error = QStringLiteral("%1 takes a whole number from %2 to %3 (got \"%4\")")
                     .arg(option)
                     .arg(minimum)
                     .arg(maximum)
                     .arg(text);
        return false;
    }
    *value = parsed;
    return true;
}

bool parseNumber(const QString& option, const QString& text, double minimum, double maximum,
                 double* value, QString* error) {
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok || !std::isfinite(parsed) || parsed < minimum || parsed > maximum) {
        *error = QStringLiteral("%1 takes a number from %2 to %3 (got \"%4\")")
                     .arg(option)
                     .arg(minimum)
                     .arg(maximum)
                     .arg(text);
        return false;
    }
    *value = parsed;
    return true;
}

// An option taking a number within a range; whole numbers and decimals share one loop.
template <typename T>
struct RangeOption {
    const char* name;
    T minimum;
    T maximum;
    T* target;
};

}  // namespace

QString CliOptions::serverForDisplay() const {
    QUrl url;
    url.setScheme(QStringLiteral("icecast"));
    url.setUserName(username);
    url.setHost(host);
    url.setPort(port);
    url.setPath(mount);
    return url.toDisplayString();
}

QString CliOptions::listenUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(mount.startsWith(QLatin1Char('/')) ? mount : QLatin1Char('/') + mount);
    return url.toDisplayString();
}

namespace cli {

std::optional<Codec> codecForName(const QString& name) {
    const QString lower = name.toLower();
    if (lower == QLatin1String("opus")) return Codec::Opus;
    if (lower == QLatin1String("vorbis")) return Codec::Vorbis;
    if (lower == QLatin1String("aac")) return Codec::Aac;
    if (lower == QLatin1String("mp3")) return Codec::Mp3;
    return std::nullopt;
}

bool parseArguments(const QStringList& arguments, const QString& passwordFromEnvironment,
                    CliOptions* options, QString* error) {
    using namespace settingskeys;
    *options = CliOptions();
    CliOptions& o = *options;
    o.codec = codecFromStored(kEncoderType.defaultValue);
    o.bitrateKbps = kEncoderBitrate.defaultValue;
    o.sampleRateHz = kEncoderSampleRate.defaultValue;
    o.channels = kEncoderChannels.defaultValue;
    o.crossfader = kCrossfaderPosition.defaultValue;
    o.duckPreset = kDuckingPreset.defaultValue;
    o.streamName = QString::fromUtf8(kStreamName.defaultValue);
    o.streamDescription = QString::fromUtf8(kStreamDescription.defaultValue);
    o.streamGenre = QString::fromUtf8(kStreamGenre.defaultValue);
    o.streamUrl = QString::fromUtf8(kStreamUrl.defaultValue);
    o.isPublic = kStreamPublic.defaultValue;
    o.autoReconnect = kAutoReconnect.defaultValue;
    o.reconnectDelaySeconds = kReconnectDelay.defaultValue;
    o.maxRetries = kReconnectMaxRetries.defaultValue;

    // Asking for help wins over anything else on the line.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            o.command = CliOptions::Command::Help;
            return true;
        }
    }

    struct TextOption {
        const char* name;
        QString* target;
    };
    const TextOption textOptions[] = {
        {"--deck1", &o.deck1Device},
        {"--deck2", &o.deck2Device},
        {"--deck2-app", &o.deck2App},
        {"--name", &o.streamName},
        {"--description", &o.streamDescription},
        {"--genre", &o.streamGenre},
        {"--stream-url", &o.streamUrl},
        {"--title", &o.title},
    };
    using IntOption = RangeOption<int>;
    const IntOption intOptions[] = {
        {"--bitrate", EncoderSettings::kMinBitrateKbps, EncoderSettings::kMaxBitrateKbps,
         &o.bitrateKbps},
        {"--samplerate", kMinSampleRateHz, kMaxSampleRateHz, &o.sampleRateHz},
        {"--channels", 1, 2, &o.channels},
        {"--duck-by", 1, 2, &o.duckByDeck},
        {"--duck-preset", 0, kDuckingPresetAdvanced - 1, &o.duckPreset},
        {"--reconnect-delay", 0, 3600, &o.reconnectDelaySeconds},
        {"--retries", 0, 1000000, &o.maxRetries},
        {"--duration", 1, 365 * 24 * 3600, &o.durationSeconds},
        {"--dead-air-seconds", 0, 24 * 3600, &o.deadAirSeconds},
    };
    using NumberOption = RangeOption<double>;
    const NumberOption numberOptions[] = {
        {"--volume1", kMinVolumeDb, kMaxVolumeDb, &o.volume1Db},
        {"--volume2", kMinVolumeDb, kMaxVolumeDb, &o.volume2Db},
        {"--crossfader", -1.0, 1.0, &o.crossfader},
    };
    struct Switch {
        const char* name;
        bool* target;
        bool value;
    };
    const Switch switches[] = {
        {"--public", &o.isPublic, true},  {"--no-reconnect", &o.autoReconnect, false},
        {"--log-file", &o.logFile, true}, {"--verbose", &o.verbose, true},
        {"-v", &o.verbose, true},         {"--no-verify", &o.verifyOnAir, false},
    };
    struct Command {
        const char* name;
        CliOptions::Command command;
    };
    const Command commands[] = {
        {"--version", CliOptions::Command::Version},
        {"--list-devices", CliOptions::Command::ListDevices},
        {"--list-apps", CliOptions::Command::ListApps},
    };

    QString server;
    QStringList given;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // "--x=value" or "--x value".
        QString option = argument;
        QString inlineValue;
        const int equals = argument.indexOf(QLatin1Char('='));
        if (argument.startsWith(QLatin1String("--")) && equals > 2) {
            option = argument.left(equals);
            inlineValue = argument.mid(equals + 1);
        }
        const bool hasInline = option != argument;
        const auto value = [&](QString* out) {
            if (hasInline) {
                *out = inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("%1 needs a value").arg(option);
                return false;
            }
            *out = arguments.at(++i);
            return true;
        };
        const auto is = [&option](const char* name) { return option == QLatin1String(name); };
        given << option;

        const auto takesNoValue = [&] {
            *error = QStringLiteral("%1 takes no value").arg(option);
            return false;
        };
        bool known = false;
        QString text;
        if (is("--check")) {
            o.command = CliOptions::Command::Check;
            if (hasInline) server = inlineValue;
            continue;
        }
        for (const Command& command : commands) {
            if (!is(command.name)) continue;
            if (hasInline) return takesNoValue();
            o.command = command.command;
            known = true;
        }
        for (const TextOption& entry : textOptions) {
            if (!is(entry.name)) continue;
            if (!value(entry.target)) return false;
            known = true;
        }
        // 1 taken, 0 not one of these, -1 refused (error set).
        const auto takeNumber = [&](const auto& options) {
            for (const auto& number : options) {
                if (!is(number.name)) continue;
                return value(&text) && parseNumber(option, text, number.minimum, number.maximum,
                                                   number.target, error)
                           ? 1
                           : -1;
            }
            return 0;
        };
        for (const int taken : {takeNumber(intOptions), takeNumber(numberOptions)}) {
            if (taken < 0) return false;
            if (taken > 0) known = true;
        }
        for (const Switch& flag : switches) {
            if (!is(flag.name)) continue;
            if (hasInline) return takesNoValue();
            *flag.target = flag.value;
            known = true;
        }
        if (known) continue;

        if (is("--codec")) {
            if (!value(&text)) return false;
            const std::optional<Codec> codec = codecForName(text);
            if (codec) o.codec = *codec;
            if (!codec) {
                *error =
                    QStringLiteral("--codec takes opus, vorbis, aac or mp3 (got \"%1\")").arg(text);
                return false;
            }
        } else if (is("--monitor")) {
            o.monitor = true;
            // The device is optional: the next argument is one unless it is an option or the
            // server address.
            if (hasInline) {
                o.monitorDevice = inlineValue;
            } else if (i + 1 < arguments.size() &&
                       !arguments.at(i + 1).startsWith(QLatin1Char('-')) &&
                       !arguments.at(i + 1).contains(QLatin1String("://"))) {
                o.monitorDevice = arguments.at(++i);
            }
        } else if (argument.startsWith(QLatin1Char('-'))) {
            *error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        } else if (server.isEmpty()) {
            server = argument;
        } else {
            *error = QStringLiteral("one server only (\"%1\" is a second one)").arg(argument);
            return false;
        }
    }
    const bool duckPresetGiven = given.contains(QStringLiteral("--duck-preset"));

    const bool check = options->command == CliOptions::Command::Check;
    if (options->command != CliOptions::Command::Broadcast && !check) return true;
    if (server.isEmpty()) {
        *error = QStringLiteral("no server given: icecast://USER:PASSWORD@HOST:PORT/MOUNT");
        return false;
    }
    if (!parseServerUrl(server, passwordFromEnvironment, options, error)) return false;
    if (check) return true;
    if (options->deck1Device.isEmpty()) {
        *error = QStringLiteral("--deck1 DEVICE is required (see --list-devices)");
        return false;
    }
    if (!options->deck2Device.isEmpty() && !options->deck2App.isEmpty()) {
        *error = QStringLiteral("deck 2 takes either --deck2 or --deck2-app, not both");
        return false;
    }
    const bool hasDeck2 = !options->deck2Device.isEmpty() || !options->deck2App.isEmpty();
    if (options->duckByDeck != 0 && !hasDeck2) {
        *error = QStringLiteral("--duck-by needs a second deck");
        return false;
    }
    if (duckPresetGiven && options->duckByDeck == 0) {
        *error = QStringLiteral("--duck-preset goes with --duck-by");
        return false;
    }
    return true;
}

QString usage() {
    return QStringLiteral(
        R"(Usage:
  doredoradar-cli icecast://USER:PASSWORD@HOST:PORT/MOUNT --deck1 DEVICE [options]
  doredoradar-cli --check icecast://USER:PASSWORD@HOST:PORT/MOUNT [--codec CODEC]
  doredoradar-cli --list-devices
  doredoradar-cli --list-apps

Broadcasts one or two audio sources ("decks"), mixed and encoded, to an Icecast server as its
stream source, without a window. Stops on Ctrl+C (or SIGTERM) or after --duration.

Server:
  icecast://USER:PASSWORD@HOST:PORT/MOUNT
                       USER defaults to "source", PORT to 8000. Characters such as @ : / in the
                       password are written %40 %3A %2F. Without a password in the address it is
                       taken from the environment variable DOREDORADAR_SOURCE_PASSWORD (keeps it
                       out of the process list).

Decks:
  --deck1 DEVICE       deck 1 from an input device: its number or name in --list-devices, its
                       id, or "default" for the default input (required)
  --deck2 DEVICE       deck 2 from an input device
  --deck2-app PROGRAM  deck 2 from the sound of one playing program: its executable or name in
                       --list-apps
  --volume1 DB         deck 1 gain in dB (default 0; -90 is silence, +20 the most)
  --volume2 DB         deck 2 gain in dB (default 0)
  --crossfader X       -1 (deck 1 only) .. 0 (both, default) .. 1 (deck 2 only)
  --duck-by 1|2        voice ducking: that deck's sound lowers the other deck
  --duck-preset N      0 Balanced Broadcast (default), 1 Light Voice Over, 2 Strong Ducking
                       (Radio Talkover), 3 Fast Speech, 4 Background Ambience, 5 Studio Smooth
  --monitor [DEVICE]   play the mix on an output device as well (default output when no DEVICE)

Encoding:
  --codec opus|vorbis|aac|mp3   default opus (Ogg Opus)
  --bitrate KBPS       32..320, default 128
  --samplerate HZ      default 48000 (Opus always encodes at 48000)
  --channels 1|2       default 2

Stream:
  --name TEXT          stream name (default "Unspecified Stream")
  --description TEXT   stream description (default "Unspecified Stream")
  --genre TEXT         genre (default "Unspecified")
  --stream-url URL     the stream's web page
  --public             ask the server to list the stream in public directories
  --title "Artist - Title"
                       the first "now playing" title: in the stream's own header for Opus and
                       Vorbis, sent to the server for MP3 and AAC once on air and after every
                       reconnect

Connection:
  --reconnect-delay S  seconds between reconnect attempts (default 5)
  --retries N          reconnect attempts before giving up (default 10)
  --no-reconnect       give up as soon as the connection is lost
  --no-verify          do not listen to the mount after connecting (by default, every accepted
                       connection is heard as a listener for up to 3 s: "verified" when
                       listeners get this stream)
  --duration S         stop after S seconds on air
  --dead-air-seconds S report dead air when nothing above -50 dBFS was sent for S seconds
                       (default 15; 0 turns it off)

Connection check:
  --check              check the server address step by step instead of broadcasting: the name
                       resolves, the port accepts connections, an Icecast server answers, the
                       mount point is free, the source login and the codec (--codec) are
                       accepted. Stops at the first step that fails and says what to do about
                       it; no audio is sent. Exit status 0 when every step passed, 3 otherwise.

Other:
  --log-file           also write the log file (~/.local/share/Ondaro/Ondaro Doredoradar/logs)
  -v, --verbose        print every log line, not only warnings
  --list-devices       list the input devices
  --list-apps          list the programs playing sound now
  -h, --help           this text
  --version            the version

On a terminal one status line is redrawn every second (state, time on air, kbit/s sent, stream
health, whether listeners get the stream, reconnect countdown); otherwise plain lines are printed.

Deck capture needs an X display (libobs). On a machine without one, run it under a virtual
display: xvfb-run -a doredoradar-cli ...

Exit status: 0 done, 2 usage error, 3 refused by the server (wrong password, mount point busy,
server unreachable), 4 the audio could not start, 5 gave up reconnecting.
)");
}

}  // namespace cli
