/*
 * Turns stored call and door rows into the texts the History and the main window show, each
 * function reading only its arguments. Times go from stored UTC text to local display text, and
 * back for the bounds of a day range. Call rows pass through CallerName, CallReasonText and the
 * duration helpers, and CallResultLabel builds on CallReasonText, so changing a reason's wording
 * changes the Result column too.
 */
#include "history_texts.h"

#include <QDateTime>
#include <QTime>

#include <algorithm>

#include "door_request.h"
#include "helpers.h"
#include "text.h"

namespace tovan {

namespace {

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

}  // namespace

QString LocalTimeText(const std::u16string& utc) {
    // A trailing Z makes the parsed time UTC, so toLocalTime applies the zone's offset at that
    // moment, summer time included; text that does not parse comes back untouched rather than
    // blank.
    const QDateTime time = QDateTime::fromString(Q(utc), Qt::ISODate);
    if (!time.isValid()) {
        return Q(utc);
    }
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::u16string LocalDayStartUtc(const QDate& day) {
    // The day's first moment: midnight, or the end of a daylight-saving gap that skips it.
    const QDateTime start = day.startOfDay();
    // Example: in a zone one hour ahead of UTC, a day's start comes out as 23:00:00 UTC of the day
    // before.
    return start.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdU16String();
}

QString DeviceText(const std::u16string& name, const std::u16string& ip) {
    // Either part missing gives the other alone; both missing gives an empty text.
    if (name.empty() || ip.empty()) {
        return Q(name.empty() ? ip : name);
    }
    return Q(name) + QStringLiteral(" (") + Q(ip) + QLatin1Char(')');
}

QString CallerName(const CallLogRow& row) {
    // Rows name a stored device by its MAC; an incoming call without one came from a stranger.
    if (!row.deviceMac.empty() || row.direction != CallDirection::kIn) {
        return Q(row.deviceName);
    }
    QString text = QStringLiteral("Unknown caller");
    if (!row.deviceName.empty() && row.deviceName != row.deviceIp) {
        text += QStringLiteral(", says \u201C") + Q(row.deviceName) + QStringLiteral("\u201D");
    }
    return text;
}

QString CallerText(const CallLogRow& row) {
    return DeviceText(CallerName(row).toStdU16String(), row.deviceIp);
}

QString DirectionText(CallDirection direction) {
    return direction == CallDirection::kOut ? QStringLiteral("Out") : QStringLiteral("In");
}

QString CallReasonText(const CallLogRow& row) {
    const QString reason = Q(row.reason);
    // What the SIP peer or the agent said, in a guard's words; other texts stand as stored.
    if (reason.compare(QStringLiteral("Request Terminated"), Qt::CaseInsensitive) == 0) {
        return row.direction == CallDirection::kIn ? QStringLiteral("the caller hung up")
                                                   : QStringLiteral("cancelled");
    }
    if (reason == QStringLiteral("Not answered")) {
        return QStringLiteral("no answer within %1 s").arg(row.ringSeconds);
    }
    // Prefix matches drop whatever detail follows the colon.
    if (reason.startsWith(QStringLiteral("Busy: "))) {
        return QStringLiteral("refused: busy (another call was on)");
    }
    if (reason.startsWith(QStringLiteral("Turned away: "))) {
        return QStringLiteral("turned away: a stored device called");
    }
    if (reason.compare(QStringLiteral("Busy Here"), Qt::CaseInsensitive) == 0 ||
        reason.compare(QStringLiteral("Busy Everywhere"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("the device is busy");
    }
    if (reason.compare(QStringLiteral("Decline"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("the device declined");
    }
    if (reason.compare(QStringLiteral("Request Timeout"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("no answer from the device");
    }
    if (reason.compare(QStringLiteral("Temporarily Unavailable"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("the device is unavailable");
    }
    if (reason == QStringLiteral("No media")) {
        return QStringLiteral("the voice was lost");
    }
    if (reason == QStringLiteral("The other party hangs up")) {
        return QStringLiteral("the device hung up");
    }
    return reason;
}

QString CallResultLabel(const CallLogRow& row) {
    QString text;
    // There is no default: a result outside these five leaves the text empty.
    switch (row.result) {
        case CallResult::kAnswered:
            // Where desks share the history, which of them took the call.
            text = row.desk.empty() ? QStringLiteral("Answered")
                                    : QStringLiteral("Answered at ") + Q(row.desk);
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
        case CallResult::kElsewhere:
            text = QStringLiteral("Answered elsewhere");
            break;
    }
    // A call passed on between desks names the other desk: its two rows point to each other.
    if (!row.passedTo.empty()) {
        return text + QStringLiteral(", passed on to ") + Q(row.passedTo);
    }
    if (!row.passedBy.empty()) {
        text += QStringLiteral(", passed on by ") + Q(row.passedBy);
    }
    const QString reason = CallReasonText(row);
    if (!reason.isEmpty()) {
        text += QStringLiteral(": ") + reason;
    }
    // Example: Missed, reason "Not answered", 30 s of ringing and 3 attempts give "Missed: no
    // answer within 30 s (3 calls in a row)"; %L1 groups large counts by locale.
    if (row.attempts > 1) {
        text += QStringLiteral(" (%L1 calls in a row)").arg(row.attempts);
    }
    return text;
}

QString CallRingText(const CallLogRow& row) {
    // Negative stored seconds show as zero instead of wrapping round in the unsigned cast.
    return Q(FormatDuration(static_cast<unsigned>(std::max(row.ringSeconds, 0))));
}

QString CallTalkText(const CallLogRow& row) {
    // Only kAnswered counts, so "Answered elsewhere" rows show no talk time either.
    if (row.result != CallResult::kAnswered) {
        return QString();
    }
    return Q(FormatDuration(static_cast<unsigned>(std::max(row.talkSeconds, 0))));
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
        return row.desk.empty() ? QStringLiteral("Opened")
                                : QStringLiteral("Opened at ") + Q(row.desk);
    }
    // Rows of older versions hold the door-open program's own words: shown plainly too.
    QString why = QString::fromStdString(PlainDoorFailure(ToUtf8(row.failure)));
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
    // Example: 10 missed calls show as "9+", so the badge never holds more than two characters.
    return count > 9 ? QStringLiteral("9+") : QString::number(count);
}

QString MinimisedTitle(const QString& title, int missed) {
    if (missed <= 0) {
        return title;
    }
    // One call takes the singular wording, any larger count the plural.
    return missed == 1 ? title + QStringLiteral(" (1 missed call)")
                       : title + QStringLiteral(" (%1 missed calls)").arg(missed);
}

}  // namespace tovan
