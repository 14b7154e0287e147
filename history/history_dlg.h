// The History: the call and door history as two paged tables, newest first, narrowed by missed
// calls only, one device and a range of days; from a row the operator calls the device back,
// views its live picture, or looks at the call's picture. Exports what the filter selects as CSV.
// Opening it marks every missed call seen. Threads: the window thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "history_rows.h"
#include "vigilatoria_dlg.h"

namespace Ui {
class CHistoryDlg;
}

namespace tovan {

class CMyListCtrl;

class CHistoryDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr unsigned kPageSize = CVigilatoriaDlg::kPageSize;
    // Thumbnails fit in the 32-pixel rows.
    static constexpr int kThumbnailWidth = 54;
    static constexpr int kThumbnailHeight = 30;

    enum Tab { kCallsTab, kDoorsTab };
    enum CallColumn {
        kCallTime,
        kCallDevice,
        kCallDirection,
        kCallResult,
        kCallRang,
        kCallTalked,
        kCallPicture,
        kCallColumnCount
    };
    enum DoorColumn {
        kDoorTime,
        kDoorDevice,
        kDoorRelay,
        kDoorPlace,
        kDoorResult,
        kDoorColumnCount
    };

    explicit CHistoryDlg(QWidget* parent = nullptr);
    ~CHistoryDlg() override;

    // The opening steps: every missed call marked seen, the devices of the history listed, the
    // first pages shown. The owner then runs it with ExecWindowModal, so the call window and the
    // viewers stay usable beside it.
    void OnInitDialog();

    // The current tab's page again, from the store.
    void Refresh();
    // Writes every row the filter selects on the current tab to path: true, or false after
    // telling the operator why (a file already there is then left as it was).
    bool ExportCsv(const QString& path);
    // The filter the controls make now.
    HistoryFilter CurrentFilter() const;

    Tab CurrentTab() const;
    unsigned CurrentPage() const { return m_page[CurrentTab()]; }
    unsigned PageCount() const { return m_pageCount[CurrentTab()]; }
    // The picture window a double-click opened, while it is open.
    QDialog* PictureWindow() const { return m_pictureWindow; }

private:
    // How often an open History looks whether the missed calls are marked seen yet.
    static constexpr int kSeenWatchMs = 250;

    void SkinControls();
    void SetUpTables();
    void FillDevices();
    void OnFilterChanged();
    void GoToPage(unsigned page);
    void OnGo();
    void OnCallBack();
    void OnView();
    void OnExport();
    void OnCallDoubleClicked(int row);
    void ShowCalls(const HistoryFilter& filter, unsigned offset);
    void ShowDoors(const HistoryFilter& filter, unsigned offset);
    // The device of the selected row (MAC, IP); false after "Please select a row first."
    bool SelectedDevice(std::u16string* mac, std::u16string* ip);
    CMyListCtrl* Table(Tab tab) const;
    // The tab's columns as its page needs them: each as wide as its header and its cells (the
    // time with its seconds), Device and Result sharing what is left so both show whole as far
    // as the table's width allows.
    void FitColumns(Tab tab);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::CHistoryDlg> m_ui;
    unsigned m_page[2] = {1, 1};
    unsigned m_pageCount[2] = {1, 1};
    std::vector<CallLogRow> m_calls;  // the rows shown, in table order
    std::vector<DoorLogRow> m_doors;
    QPointer<QDialog> m_pictureWindow;
};

}  // namespace tovan
