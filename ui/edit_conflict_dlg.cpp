/*
 * Builds the conflict dialog and reads back its answer. The constructor adds one row for each
 * field bit set in columns, each row with a radio pair holding the stored value and the
 * operator's, and records the operator's button of every row. KeptMine walks those records after
 * the dialog closes. ShownValue turns a field into the text a row shows, hiding secrets and
 * spelling out flags and relay bits. DeviceFieldName gives each row its label.
 */
#include "edit_conflict_dlg.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "device_fields.h"
#include "helpers.h"
#include "shared_drawing.h"

namespace tovan {

namespace {

// Wide enough for its title and a sentence of its heading at the console's font.
constexpr int kLeastWidth = 560;

// Secret fields show only whether a value is set. Type shows its name. The two flags read on for
// any value but "0". RelayNum lists its low four bits as letters: RelayNum 5 (bits 0 and 2) shows
// "AC", and 0 shows "none".
QString ShownValue(int field, const DeviceRecord& record) {
    const std::u16string value = DeviceFieldText(record, field);
    if (DeviceFieldSecret(field)) {
        return value.empty() ? QStringLiteral("(none)") : QStringLiteral("(a password)");
    }
    const std::u16string name = DeviceFieldKey(field);
    if (name == u"Type") {
        return QString::fromUtf16(GetDeviceTypeName(static_cast<unsigned>(record.Type)));
    }
    if (name == u"IsShowView" || name == u"SupportCall") {
        return value != u"0" ? QStringLiteral("on") : QStringLiteral("off");
    }
    if (name == u"RelayNum") {
        QString relays;
        for (int i = 0; i < 4; ++i) {
            if ((record.RelayNum & (1u << i)) != 0) {
                relays += QLatin1Char("ABCD"[i]);
            }
        }
        return relays.isEmpty() ? QStringLiteral("none") : relays;
    }
    return value.empty() ? QStringLiteral("(empty)") : QString::fromStdU16String(value);
}

// How the editor names a column to the operator ("Location", "Unlock password").
QString DeviceFieldName(int column) {
    static const std::pair<std::u16string_view, const char*> kNames[] = {
        {u"Type", "Device type"},       {u"IP", "IP address"},
        {u"LocalName", "Location"},     {u"IsShowView", "ShowView"},
        {u"RTSPUser", "RTSP user"},     {u"RTSPPassword", "RTSP password"},
        {u"UnlockUser", "Unlock user"}, {u"UnlockPassword", "Unlock password"},
        {u"WebUser", "Web user"},       {u"WebPassword", "Web password"},
        {u"RTSPUrl", "RTSP Url"},       {u"SupportCall", "Calls"},
        {u"RelayNum", "Relays in use"},
    };
    const std::u16string name = DeviceFieldKey(column);
    for (const auto& [column_name, shown] : kNames) {
        if (column_name == name) {
            return QString::fromLatin1(shown);
        }
    }
    // A key with no entry in the table is shown as the stored key itself.
    return QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

CEditConflictDlg::CEditConflictDlg(QWidget* parent, const DeviceRecord& theirs,
                                   const DeviceRecord& mine, uint32_t columns)
    : QDialog(parent) {
    setObjectName(QStringLiteral("editConflictDialog"));
    setWindowTitle(QStringLiteral("Changed at another desk"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(
        QStringLiteral("Another desk changed this device while you edited it. Choose which "
                       "value to keep:"),
        this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* grid = new QGridLayout();
    grid->addWidget(new QLabel(QStringLiteral("<b>Field</b>"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("<b>Another desk's</b>"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("<b>Yours</b>"), this), 0, 2);
    int row = 1;
    for (int column = 0; column < DeviceFieldCount(); ++column) {
        // Only fields with their bit set get a row: bit n of columns is field n.
        if ((columns & (uint32_t{1} << column)) == 0) {
            continue;
        }
        const QString field = DeviceFieldName(column);
        const QString key = QString::fromStdU16String(DeviceFieldKey(column));
        auto* theirsButton = new QRadioButton(ShownValue(column, theirs), this);
        auto* mineButton = new QRadioButton(ShownValue(column, mine), this);
        // Object names join side and key (theirsIP, mineIP), so each button can be found by name.
        theirsButton->setObjectName(QStringLiteral("theirs") + key);
        mineButton->setObjectName(QStringLiteral("mine") + key);
        theirsButton->setAccessibleName(field + QStringLiteral(": another desk's"));
        mineButton->setAccessibleName(field + QStringLiteral(": yours"));
        // Each row gets its own group so its pair is exclusive by itself. Without the groups,
        // every radio button in the dialog shares one parent and would form a single exclusive
        // set.
        auto* group = new QButtonGroup(this);
        group->addButton(theirsButton);
        group->addButton(mineButton);
        // Yours starts checked, so Save with nothing touched keeps every one of the operator's
        // values.
        mineButton->setChecked(true);
        grid->addWidget(new QLabel(field, this), row, 0);
        grid->addWidget(theirsButton, row, 1);
        grid->addWidget(mineButton, row, 2);
        // Only the operator's button is recorded: with two buttons per group, an unchecked mine
        // means theirs was chosen.
        m_choices.push_back({column, mineButton});
        ++row;
    }
    layout->addLayout(grid);
    // Dressed as the console's other dialogs: its colours and font, plain buttons.
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* save = new QPushButton(QStringLiteral("Save"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    save->setObjectName(QStringLiteral("saveChosenButton"));
    cancel->setObjectName(QStringLiteral("cancelChosenButton"));
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    ApplyDialogColouring(this, &SharedFont18());
    // Every radio button in the dialog, found by type, is also given the shared font directly.
    for (QRadioButton* choice : findChildren<QRadioButton*>()) {
        choice->setFont(SharedFont18());
    }
    setMinimumWidth(kLeastWidth);
}

uint32_t CEditConflictDlg::KeptMine() const {
    // Bit n is set when field n keeps the operator's value. For example, rows for columns 1 and 4
    // with only row 4 on yours give 0x10. Fields without a row stay 0.
    uint32_t kept = 0;
    for (const Choice& choice : m_choices) {
        if (choice.mine->isChecked()) {
            kept |= uint32_t{1} << choice.column;
        }
    }
    return kept;
}

}  // namespace tovan
