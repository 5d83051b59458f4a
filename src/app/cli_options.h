#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "audio/codec.h"

// What the command-line broadcaster was asked to do, from its arguments. Defaults are those of
// the settings store, so the terminal and the desktop application start from the same stream.
struct CliOptions {
    // Check: the connection check against the server address, then exit.
    enum class Command { Broadcast, Check, ListDevices, ListApps, Help, Version };
    Command command = Command::Broadcast;

    // icecast://USER:PASSWORD@HOST:PORT/MOUNT
    QString host;
    quint16 port = 8000;
    QString mount;
    QString username = QStringLiteral("source");
    QString password;

    // A device by its number in --list-devices, its name or its id; "default" is the sound
    // server's default input.
    QString deck1Device;
    QString deck2Device;
    // Deck 2 from one playing program, by executable or name (see --list-apps).
    QString deck2App;

    Codec codec = Codec::Opus;
    int bitrateKbps = 128;
    int sampleRateHz = 48000;
    int channels = 2;
    double volume1Db = 0.0;
    double volume2Db = 0.0;
    double crossfader = 0.0;
    int duckByDeck = 0;  // 0 off; 1 or 2: that deck's sound lowers the other one
    int duckPreset = 0;
    bool monitor = false;
    QString monitorDevice;  // empty: the default output

    QString streamName;
    QString streamDescription;
    QString streamGenre;
    QString streamUrl;
    bool isPublic = false;
    QString title;  // "Artist - Title" or a title alone

    bool autoReconnect = true;
    // Hear the mount as a listener after every accepted connection (--no-verify: off).
    bool verifyOnAir = true;
    int reconnectDelaySeconds = 5;
    int maxRetries = 10;
    int durationSeconds = 0;  // 0: until stopped
    int deadAirSeconds = 15;  // silence sent this long is reported; 0: never
    bool logFile = false;
    bool verbose = false;

    // The server without the password, for messages.
    QString serverForDisplay() const;
    // Where listeners find the stream.
    QString listenUrl() const;
};

namespace cli {

inline constexpr char kPasswordEnvironment[] = "DOREDORADAR_SOURCE_PASSWORD";

enum ExitCode {
    kExitDone = 0,
    kExitUsage = 2,
    kExitRefused = 3,
    kExitAudio = 4,
    kExitGaveUp = 5,
};

// Fills `options` from the arguments (without the program name). False with a message for the
// user when they do not make sense; `passwordFromEnvironment` stands in for a password missing
// from the URL.
bool parseArguments(const QStringList& arguments, const QString& passwordFromEnvironment,
                    CliOptions* options, QString* error);

// The --help text.
QString usage();

// "opus", "vorbis", "aac", "mp3" in any case; nothing for another name.
std::optional<Codec> codecForName(const QString& name);

}  // namespace cli
