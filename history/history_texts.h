// What the History shows of a row, the same in its tables and its CSV, and the texts of the
// main window's missed-call reminder. Qt Core only. Stateless; the window thread uses them.
#pragma once

#include <QDate>
#include <QString>

#include <string>

#include "history_rows.h"

namespace tovan {

// A stored UTC time ("2026-12-13T07:40:05Z") as local time, "2026-12-13 08:40:05"; the stored
// text itself when it is no time.
QString LocalTimeText(const std::u16string& utc);
// The UTC time text of the start of a local day; the History's date range runs from one day's
// start to the start of the day after its last.
std::u16string LocalDayStartUtc(const QDate& day);

// "Gate (10.77.0.2)", or whichever of the two there is.
QString DeviceText(const std::u16string& name, const std::u16string& ip);
QString DirectionText(CallDirection direction);  // "In", "Out"
// Who a call was with: the stored device's name; for a caller that was no stored device,
// "Unknown caller, says “101”": what it called itself is only its claim.
QString CallerName(const CallLogRow& row);
// The same with the address: "Gate (10.77.0.2)", "Unknown caller, says “101” (10.77.0.9)".
QString CallerText(const CallLogRow& row);
// Why a call ended, in a guard's words ("the caller hung up", "no answer within 60 s"); empty
// when nothing was said.
QString CallReasonText(const CallLogRow& row);
// "Answered", "Missed", "Refused", "Failed", with ": <reason>" when there is one.
QString CallResultLabel(const CallLogRow& row);
// How long the call rang, as "mm:ss".
QString CallRingText(const CallLogRow& row);
// How long it was talked, as "mm:ss"; empty for a call never answered.
QString CallTalkText(const CallLogRow& row);
// The picture taken while ringing, else the one taken on answering; empty when neither.
std::u16string CallPicture(const CallLogRow& row);

// "2 — Side gate", or the number alone when the relay has no name.
QString RelayText(const DoorLogRow& row);
// "Opened", or "Failed: <why> (HTTP <status>)" with what of the two is known.
QString DoorResultText(const DoorLogRow& row);

// The badge over the History button: nothing at 0, the count up to 9, then "9+".
QString MissedBadgeText(int count);
// The main window's title while minimised: "<title> (2 missed calls)", the title alone at 0.
QString MinimisedTitle(const QString& title, int missed);

}  // namespace tovan
