// Shown when the operator saves a device another desk changed meanwhile, in the same fields:
// each such field with both values, theirs and the operator's, and a choice for each. Nothing
// is saved until the operator says which. Passwords are never shown, only that they differ.
// Threads: the window thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "device_record.h"

class QRadioButton;

namespace tovan {

class CEditConflictDlg : public QDialog {
    Q_OBJECT
public:
    // theirs: the device as stored now; mine: as the operator saved it; columns: the fields both
    // changed (bits by stored position).
    CEditConflictDlg(QWidget* parent, const DeviceRecord& theirs, const DeviceRecord& mine,
                     uint32_t columns);

    // After Save: the fields where the operator keeps their own value.
    uint32_t KeptMine() const;

private:
    struct Choice {
        int column;
        QRadioButton* mine;
    };
    std::vector<Choice> m_choices;
};

}  // namespace tovan
