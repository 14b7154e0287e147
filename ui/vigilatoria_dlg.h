// The device list: the stored devices as a paged table of 18 rows, narrowed by a keyword and by
// online state, refreshed every two seconds; the place to scan, add, edit and delete devices and
// to view, call or open the door of one. Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

#include "message_box.h"

namespace Ui {
class CVigilatoriaDlg;
}

namespace tovan {

struct DeviceRecord;

class CVigilatoriaDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr unsigned kPageSize = 18;
    static constexpr int kRefreshMs = 2000;
    static constexpr int kStateAll = 2;

    // Table columns.
    enum Column {
        kColID,
        kColNumber,
        kColLocation,
        kColTypeName,
        kColTypeIcon,
        kColIP,
        kColMAC,
        kColModel,
        kColFirmware,
        kColStatus,
        kColView,
        kColRTSPUrl,
        kColRTSPUser,
        kColRTSPPassword,
        kColumnCount
    };

    explicit CVigilatoriaDlg(QWidget* parent = nullptr);
    ~CVigilatoriaDlg() override;

    // Opens the window (a first full refresh and a scan), then runs it modally.
    int DoModal();
    // The opening steps alone, for a window shown some other way.
    void OnInitDialog();

    // Full: the table rebuilt. Incremental (the timer): changed cells set in place, rows added for
    // new devices on a last page with room, nothing removed.
    void RefreshList(bool full);

    unsigned CurrentPage() const { return m_currentPage; }
    unsigned PageCount() const { return m_pageCount; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnCreate();
    void OnModify();
    void OnDelete();
    void OnView();
    void OnCall();
    void OnUnlock();
    void OnScan();
    void OnSearch();
    void OnStateFilter(int filter);
    void GoToPage(unsigned page);
    void OnGo();

    void SkinControls();
    void SetUpTable();
    int SelectedRow() const;  // -1 after "Please select device first."
    // Whether the table shows the page's devices in their order (it may lack some at its end).
    bool SameDevicesShown(const DeviceRecord* first) const;
    // The ID of the selected row; empty when none is selected.
    QString SelectedId() const;
    void FillRow(int row, const DeviceRecord& device, unsigned number);
    void UpdateRow(int row, const DeviceRecord& device);
    void Message(const char16_t* text, uint32_t kind = kMbIconInformation);
    std::u16string RowText(int row, int column) const;
    unsigned RowType(int row) const;  // the type named in the row, 4 when none

    std::unique_ptr<Ui::CVigilatoriaDlg> m_ui;
    unsigned m_currentPage = 1;
    unsigned m_pageCount = 1;
    int m_stateFilter = kStateAll;
    QString m_keyword;
    QTimer m_refreshTimer;
    QTimer m_scanShown;  // how long "Scanning…" stays beside the button
};

}  // namespace tovan
