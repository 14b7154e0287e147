#include "history_texts.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>

#include "helpers.h"

namespace tovan {

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

QString LocalTimeText(const std::u16string& utc) {
    const QDateTime time = QDateTime::fromString(Q(utc), Qt::ISODate);
    if (!time.isValid()) {
        return Q(utc);
    }
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::u16string LocalDayStartUtc(const QDate& day) {
    // The day's first moment: midnight, or the end of a daylight-saving gap that skips it.
    const QDateTime start = day.startOfDay();
    return start.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdU16String();
}

QString DeviceText(const std::u16string& name, const std::u16string& ip) {
    if (name.empty() || ip.empty()) {
        return Q(name.empty() ? ip : name);
    }
    return Q(name) + QStringLiteral(" (") + Q(ip) + QLatin1Char(')');
}

QString DirectionText(CallDirection direction) {
    return direction == CallDirection::kOut ? QStringLiteral("Out") : QStringLiteral("In");
}

QString CallResultLabel(const CallLogRow& row) {
    QString text;
    switch (row.result) {
        case CallResult::kAnswered:
            text = QStringLiteral("Answered");
            break;
        case CallResult::kMissed:
            text = QStringLiteral("Missed");
            break;
        case CallResult::kRefused:
            text = QStringLiteral("Refused");
            break;
        case CallResult::kFailed:
            text = QStringLiteral("Failed");
            break;
    }
    if (!row.reason.empty()) {
        text += QStringLiteral(": ") + Q(row.reason);
    }
    return text;
}

QString CallDurationText(const CallLogRow& row) {
    const int seconds = row.result == CallResult::kAnswered ? row.talkSeconds : row.ringSeconds;
    return Q(FormatDuration(static_cast<unsigned>(std::max(seconds, 0))));
}

std::u16string CallPicture(const CallLogRow& row) {
    return row.picture.empty() ? row.answerPicture : row.picture;
}

QString RelayText(const DoorLogRow& row) {
    const QString number = QString::number(row.relay);
    return row.relayName.empty() ? number : number + QStringLiteral(" \u2014 ") + Q(row.relayName);
}

QString DoorResultText(const DoorLogRow& row) {
    if (row.opened) {
        return QStringLiteral("Opened");
    }
    QString why = Q(row.failure);
    const QString status = QStringLiteral("HTTP %1").arg(row.httpStatus);
    // The request names a bare status as "HTTP 302" already: it is not said twice.
    if (row.httpStatus != 0 && !why.contains(status)) {
        why = why.isEmpty() ? status : why + QStringLiteral(" (") + status + QLatin1Char(')');
    }
    return why.isEmpty() ? QStringLiteral("Failed") : QStringLiteral("Failed: ") + why;
}

QString MissedBadgeText(int count) {
    if (count <= 0) {
        return QString();
    }
    return count > 9 ? QStringLiteral("9+") : QString::number(count);
}

QString MinimisedTitle(const QString& title, int missed) {
    if (missed <= 0) {
        return title;
    }
    return missed == 1 ? title + QStringLiteral(" (1 missed call)")
                       : title + QStringLiteral(" (%1 missed calls)").arg(missed);
}

}  // namespace tovan
