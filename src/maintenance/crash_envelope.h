#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

// The crash-reporting service's wire format: DSN, events, breadcrumbs and envelopes.
// Pure functions; no I/O.
namespace crash {

// "scheme://publicKey[:secret]@host[:port][/path]/projectId"
struct Dsn {
    QString scheme;
    QString publicKey;
    QString host;
    int port = -1;
    QString pathPrefix;  // without the trailing slash, may be empty
    QString projectId;

    bool isValid() const { return !publicKey.isEmpty() && !host.isEmpty() && !projectId.isEmpty(); }
    QUrl envelopeUrl() const;
    QByteArray authHeader(const QString& clientName) const;

    static Dsn parse(const QString& text);
};

QString newEventId();
QString timestampText(const QDateTime& when);
QString levelName(int level);

QJsonObject breadcrumb(const QString& category, const QString& message, const QString& type,
                       const QDateTime& when);

struct EventContext {
    QString release;
    QString environment;
    QJsonObject user;         // empty when no user is set
    QJsonArray breadcrumbs;   // oldest first
};

QJsonObject messageEvent(const QString& eventId, int level, const QString& logger,
                         const QString& message, const QJsonObject& tags,
                         const EventContext& context, const QDateTime& when);

QByteArray envelope(const QString& eventId, const QString& dsnText, const QJsonObject& event,
                    const QDateTime& sentAt);

// The event inside an envelope, or an empty object when the bytes are not an event envelope.
QJsonObject eventFromEnvelope(const QByteArray& bytes);

inline constexpr char kClientName[] = "ondaro-doredoradar";

}  // namespace crash
