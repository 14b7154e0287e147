/*
 * Builds the device list dialog over the shared store. The constructor wires the buttons, radios,
 * paging and a two-second refresh timer, and OnInitDialog does the first full refresh and queues a
 * scan. RefreshList counts the matching devices, derives the page count, reads only the shown page
 * through DevicePage, and then either rebuilds the table or patches it in place. The action
 * handlers read device data back from the table's columns through RowText and RowType, including
 * the ID, MAC, type name and RTSP fields, rather than querying the store again. The current page,
 * the page count, the keyword and the state filter are shared state that every refresh reads.
 */
#include "vigilatoria_dlg.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "create_device_dlg.h"
#include "device_actions.h"
#include "helpers.h"
#include "log.h"
#include "message_box.h"
#include "screen_fit.h"
#include "shared_drawing.h"
#include "store.h"
#include "store_work.h"
#include "text.h"
#include "ui_vigilatoria_dlg.h"
#include "window_modality.h"

namespace tovan {

namespace {

constexpr char16_t kCaption[] = u"Merlix Tovan";
// How long the scan state text stays beside the button before m_scanShown clears it.
constexpr int kScanShownMs = 4000;

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
QString Q(const char16_t* text) {
    return QString::fromUtf16(text);
}

// Full path of a picture under Resources/UI, built with GetAppPath; picture columns hold such a
// path as their cell text.
QString Picture(const char16_t* name) {
    return Q(GetAppPath(std::u16string(u"Resources/UI/") + name));
}

// Any type without a picture of its own, unknown values included, gets the None picture.
QString TypeIcon(int32_t type) {
    switch (type) {
        case kDeviceDoor:
            return Picture(u"IconDeviceTypeDoor.png");
        case kDeviceIndoor:
            return Picture(u"IconDeviceTypeIndoor.png");
        case kDeviceManagement:
            return Picture(u"IconDeviceTypeManagement.png");
        case kDeviceIpCamera:
            return Picture(u"IconDeviceTypeIPC.png");
        default:
            return Picture(u"IconDeviceTypeNone.png");
    }
}

// kDeviceOnline shows as on, states 2 to 4 show as away, and any other value shows as off.
QString StateIcon(int32_t state) {
    if (state == kDeviceOnline) {
        return Picture(u"IconDeviceOn.png");
    }
    if (state >= 2 && state <= 4) {
        return Picture(u"IconDeviceAway.png");
    }
    return Picture(u"IconDeviceOff.png");
}

// Any non-zero value counts as shown and gives a check mark; zero gives a cross. The leading
// spaces indent the mark in its cell.
QString ViewMark(int32_t isShowView) {
    return isShowView != 0 ? QStringLiteral("   \u221A") : QStringLiteral("   \u00D7");
}

struct ColumnSpec {
    const char* header;
    int width;
};

// Indexed by the Column enum in SetUpTable, so the entries must stay in enum order; there is one
// entry per column up to kColumnCount.
constexpr ColumnSpec kColumns[CVigilatoriaDlg::kColumnCount] = {
    {"ID", 0},    {"NO.", 50},    {"Location", 380}, {"Type", 0},       {"Type", 80},
    {"IP", 200},  {"MAC", 0},     {"Model", 0},      {"Firmware", 0},   {"Status", 80},
    {"View", 80}, {"RTSPUrl", 0}, {"RTSPUser", 0},   {"RTSPPasswd", 0},
};

// One page of the device list from the store, released when it goes out of scope.
class DevicePage {
public:
    // The store's linked list for this page is owned here and freed by FreeDeviceList in the
    // destructor; copying is deleted so the list is never freed twice.
    DevicePage(const QString& keyword, int state, unsigned offset, unsigned rows)
        : m_first(WindowStore().QueryDevicePage(keyword.toStdU16String(), state,
                                                static_cast<int32_t>(offset),
                                                static_cast<int32_t>(rows))) {}
    ~DevicePage() { Store::FreeDeviceList(m_first); }
    DevicePage(const DevicePage&) = delete;
    DevicePage& operator=(const DevicePage&) = delete;
    const DeviceRecord* First() const { return m_first; }

private:
    DeviceRecord* m_first;
};

}  // namespace

CVigilatoriaDlg::CVigilatoriaDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CVigilatoriaDlg>()) {
    m_ui->setupUi(this);
    setWindowFlags(FixedDialogFlags());
    // Freezes the size that setupUi took from the form.
    setFixedSize(size());
    // One text size for the labels and the edit boxes (the search and the page box) alike.
    setFont(SharedFont18());
    SkinControls();
    SetUpTable();

    connect(m_ui->createButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnCreate);  // 1003
    connect(m_ui->modifyButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnModify);  // 1004
    connect(m_ui->deleteButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnDelete);  // 1005
    connect(m_ui->viewButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnView);      // 1008
    connect(m_ui->callButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnCall);      // 1006
    connect(m_ui->unlockButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnUnlock);  // 1007
    connect(m_ui->scanButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnScan);      // 1087
    connect(m_ui->searchButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnSearch);  // 1051
    // Each radio passes its state value to OnStateFilter, which stores it and rebuilds the table.
    connect(m_ui->allStatesRadio, &QRadioButton::clicked, this,
            [this] { OnStateFilter(kStateAll); });
    connect(m_ui->onlineRadio, &QRadioButton::clicked, this,
            [this] { OnStateFilter(kDeviceOnline); });
    connect(m_ui->offlineRadio, &QRadioButton::clicked, this,
            [this] { OnStateFilter(kDeviceOffline); });
    connect(m_ui->firstPageButton, &QPushButton::clicked, this, [this] {  // 1018
        if (m_currentPage != 1) {
            GoToPage(1);
        }
    });
    connect(m_ui->previousPageButton, &QPushButton::clicked, this, [this] {  // 1019
        if (m_currentPage >= 2) {
            // The min keeps the target within the page count. Example: on page 5 of 3 pages this
            // goes to page 3.
            GoToPage(std::min(m_currentPage - 1, m_pageCount));
        }
    });
    connect(m_ui->nextPageButton, &QPushButton::clicked, this, [this] {  // 1020
        if (m_currentPage < m_pageCount) {
            GoToPage(std::min(m_currentPage + 1, m_pageCount));
        }
    });
    connect(m_ui->lastPageButton, &QPushButton::clicked, this, [this] {  // 1021
        if (m_currentPage != m_pageCount) {
            GoToPage(m_pageCount);
        }
    });
    connect(m_ui->goToPageButton, &QPushButton::clicked, this, &CVigilatoriaDlg::OnGo);  // 1024
    // A double-click goes through OnModify, which does nothing while the modify button is
    // disabled.
    connect(m_ui->deviceTable, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { OnModify(); });

    m_refreshTimer.setInterval(kRefreshMs);
    // Timer refreshes are incremental, so the rows and the selection stay in place between them.
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { RefreshList(false); });
    m_scanShown.setSingleShot(true);
    m_scanShown.setInterval(kScanShownMs);
    connect(&m_scanShown, &QTimer::timeout, this, [this] { m_ui->scanStateLabel->clear(); });
}

CVigilatoriaDlg::~CVigilatoriaDlg() = default;

int CVigilatoriaDlg::DoModal() {
    OnInitDialog();
    // Modal to the main window only, so open viewers stay usable beside the list.
    return ExecWindowModal(*this);
}

void CVigilatoriaDlg::OnInitDialog() {
    m_ui->allStatesRadio->setChecked(true);
    m_refreshTimer.start();
    // Full first build; the timer's first incremental refresh follows kRefreshMs later.
    RefreshList(true);
    // Once the list is up: a scan held up by the store then shows as busy in it.
    QTimer::singleShot(0, this, [this] { OnScan(); });
    m_ui->versionLabel->setText(QStringLiteral("Merlix Tovan V") + Q(GetAppVersion()));  // 1152
}

void CVigilatoriaDlg::SkinControls() {
    const ButtonSkin skins[] = {
        {m_ui->createButton, u"ButtonCommonInactive.png", u"ButtonCommonActive.png", SharedFont18(),
         -10},
        {m_ui->modifyButton, u"ButtonCommonInactive.png", u"ButtonCommonActive.png", SharedFont18(),
         -10},
        {m_ui->deleteButton, u"ButtonCommonInactive.png", u"ButtonCommonActive.png", SharedFont18(),
         -10},
        {m_ui->viewButton, u"ButtonCommonInactive.png", u"ButtonCommonActive.png", SharedFont18(),
         -10},
        {m_ui->callButton, u"ButtonCommonInactive.png", u"ButtonCommonActive.png", SharedFont18(),
         -10},
        {m_ui->unlockButton, u"ButtonCommonInactive.png", u"ButtonCommonActive.png", SharedFont18(),
         -10},
        {m_ui->firstPageButton, u"ButtonFirstPageInactive.png", u"ButtonFirstPageActive.png",
         SharedFont24(), 20},
        {m_ui->previousPageButton, u"ButtonPrevPageInactive.png", u"ButtonPrevPageActive.png",
         SharedFont24(), 20},
        {m_ui->nextPageButton, u"ButtonNextPageInactive.png", u"ButtonNextPageActive.png",
         SharedFont24(), 20},
        {m_ui->lastPageButton, u"ButtonLastPageInactive.png", u"ButtonLastPageActive.png",
         SharedFont24(), 20},
        {m_ui->goToPageButton, u"ButtonGoPageInactive.png", u"ButtonGoPageActive.png",
         SharedFont24(), 5},
        {m_ui->scanButton, u"ButtonMoreCommonInactive.png", u"ButtonMoreCommonActive.png",
         SharedFont18(), 0},
        {m_ui->searchButton, u"ButtonSmallCommonInactive.png", u"ButtonSmallCommonActive.png",
         SharedFont18(), 0},
        {m_ui->showViewButton, u"ButtonSmallCommonInactive.png", u"ButtonSmallCommonActive.png",
         SharedFont18(), 0},
    };
    for (const ButtonSkin& skin : skins) {
        ApplyButtonSkin(skin);
    }
    ApplyDialogColouring(this, &SharedFont18());
    m_ui->scanStateLabel->setStyleSheet(QStringLiteral("color: rgb(255, 190, 52);"));
}

// Columns are made in enum order. The type icon and status columns are then marked as picture
// columns, since their cell text is a picture path from TypeIcon or StateIcon.
void CVigilatoriaDlg::SetUpTable() {
    CMyListCtrl* table = m_ui->deviceTable;  // 1002
    for (int column = 0; column < kColumnCount; ++column) {
        table->InsertColumn(column, QString::fromLatin1(kColumns[column].header),
                            kColumns[column].width);
    }
    table->SetupReport();
    table->SetColumnKind(kColTypeIcon, CMyListCtrl::kPictureColumn);
    table->SetColumnKind(kColStatus, CMyListCtrl::kPictureColumn);
}

void CVigilatoriaDlg::RefreshList(bool full) {
    // The count, then only the page shown: a site of thousands is not read every two seconds.
    const unsigned count = static_cast<unsigned>(
        std::max(WindowStore().CountQueriedDevices(m_keyword.toStdU16String(), m_stateFilter), 0));
    // A negative count from the store is read as none. Example: 37 devices give (37-1)/18+1 = 3
    // pages and 36 give 2; no devices still count as one page, so the label reads Page:1/1.
    m_pageCount = count == 0 ? 1 : (count - 1) / kPageSize + 1;
    // Page 0, or a page past the end after deletions or a narrower filter, falls back to the first
    // page.
    if (m_currentPage == 0 || m_currentPage > m_pageCount) {
        m_currentPage = 1;
    }
    m_ui->pageLabel->setText(QStringLiteral("Page:%1/%2").arg(m_currentPage).arg(m_pageCount));
    LogDebug("nItemCount=%u,Page:%u/%u", count, m_currentPage, m_pageCount);

    CMyListCtrl* table = m_ui->deviceTable;
    // Example: page 3 starts at offset 36, and its rows are numbered from 37.
    const unsigned offset = (m_currentPage - 1) * kPageSize;
    const DevicePage devices(m_keyword, m_stateFilter, offset, kPageSize);
    // An incremental pass is kept only while the table still shows the page's devices in order;
    // otherwise it becomes a full rebuild.
    if (!full && !SameDevicesShown(devices.First())) {
        // A device left the page (it no longer matches the filter, or was deleted elsewhere) or
        // joined it in the middle: the page is built again, keeping the selected device.
        full = true;
    }
    // Taken before the rows are cleared, so that a rebuild can select the same device again.
    const QString selectedId = SelectedId();
    if (full) {
        table->setRowCount(0);
    }
    // The number of rows before this pass; a device whose page position lies past them is one
    // newly added at the end.
    const unsigned rowsBefore = static_cast<unsigned>(table->rowCount());
    unsigned index = offset;
    for (const DeviceRecord* device = devices.First(); device != nullptr;
         device = device->next, ++index) {
        if (full) {
            const int row = table->rowCount();
            table->insertRow(row);
            FillRow(row, *device, index + 1);
            continue;
        }
        const QString id = QString::number(device->ID);
        int row = 0;
        // Rows are matched by the ID column rather than by position.
        while (row < table->rowCount() && table->ItemText(row, kColID) != id) {
            ++row;
        }
        if (row < table->rowCount()) {
            UpdateRow(row, *device);
        } else if (index >= offset + rowsBefore) {
            // On the page shown and beyond its rows: the page was not full when last built (a
            // first scan fills an empty list), so the device joins it now rather than leaving a
            // page that says it holds devices but shows none.
            const int at = std::min(static_cast<int>(index % kPageSize), table->rowCount());
            // index % kPageSize is the device's position on the page, and the min keeps insertRow
            // within range. Example: at offset 18, index 20 inserts at row 2, or at the end if the
            // table has fewer rows.
            table->insertRow(at);
            FillRow(at, *device, index + 1);
        }
    }
    // After a rebuild the previously selected device is selected again if it is still on the page;
    // if it left the page, nothing is selected.
    if (full && !selectedId.isEmpty()) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->ItemText(row, kColID) == selectedId) {
                table->selectRow(row);
            }
        }
    }
}

bool CVigilatoriaDlg::SameDevicesShown(const DeviceRecord* first) const {
    // Rows the page has gained at its end are added in place; any other difference is not.
    const CMyListCtrl* table = m_ui->deviceTable;
    int row = 0;
    for (const DeviceRecord* device = first; device != nullptr; device = device->next, ++row) {
        if (row < table->rowCount() &&
            table->ItemText(row, kColID) != QString::number(device->ID)) {
            return false;
        }
    }
    // True only if the page holds at least as many devices as the table has rows. Example: rows
    // with IDs 5,7,9 against a page of 5,7,9,11 give true; a page of 5,7 gives false because the
    // table is longer; a page of 5,9 gives false at the second row.
    return row >= table->rowCount();
}

QString CVigilatoriaDlg::SelectedId() const {
    const QModelIndexList selected = m_ui->deviceTable->selectionModel()->selectedRows();
    return selected.isEmpty() ? QString()
                              : m_ui->deviceTable->ItemText(selected.first().row(), kColID);
}

// The ID, number, model and RTSP cells are written only when a row is made. An incremental refresh
// goes through UpdateRow alone, so it never changes these cells on an existing row.
void CVigilatoriaDlg::FillRow(int row, const DeviceRecord& device, unsigned number) {
    CMyListCtrl* table = m_ui->deviceTable;
    table->SetItemText(row, kColID, QString::number(device.ID));
    table->SetItemText(row, kColNumber, QString::number(number));
    table->SetItemText(row, kColModel, Q(device.Model));
    table->SetItemText(row, kColRTSPUrl, Q(device.RTSPUrl));
    table->SetItemText(row, kColRTSPUser, Q(device.RTSPUser));
    table->SetItemText(row, kColRTSPPassword, Q(device.RTSPPassword));
    UpdateRow(row, device);
}

void CVigilatoriaDlg::UpdateRow(int row, const DeviceRecord& device) {
    CMyListCtrl* table = m_ui->deviceTable;
    const std::pair<int, QString> cells[] = {
        {kColTypeName, Q(GetDeviceTypeName(static_cast<unsigned>(device.Type)))},
        {kColTypeIcon, TypeIcon(device.Type)},
        {kColIP, Q(device.IP)},
        {kColMAC, Q(device.MAC)},
        {kColFirmware, Q(device.Firmware)},
        {kColStatus, StateIcon(device.State)},
        {kColView, ViewMark(device.IsShowView)},
        {kColLocation, Q(device.LocalName)},
    };
    // Only what changed is set, so an unchanged row is not repainted.
    for (const auto& [column, text] : cells) {
        // The null check makes sure a cell gets an item even when its text compares equal, for
        // example when the text is empty.
        if (table->ItemText(row, column) != text || table->item(row, column) == nullptr) {
            table->SetItemText(row, column, text);
        }
    }
}

int CVigilatoriaDlg::SelectedRow() const {
    const QModelIndexList selected = m_ui->deviceTable->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        ShowMessageBox(u"Please select device first.", kCaption, kMbOk | kMbIconInformation);
        return -1;
    }
    // Only the first selected row counts.
    return selected.first().row();
}

void CVigilatoriaDlg::Message(const char16_t* text, uint32_t kind) {
    ShowMessageBox(text, kCaption, kMbOk | kind);
}

std::u16string CVigilatoriaDlg::RowText(int row, int column) const {
    return m_ui->deviceTable->ItemText(row, column).toStdU16String();
}

unsigned CVigilatoriaDlg::RowType(int row) const {
    return GetDeviceTypeIndex(RowText(row, kColTypeName).c_str());
}

// The list is rebuilt only when the editor is accepted.
void CVigilatoriaDlg::OnCreate() {
    CCreateDeviceDlg editor(this);
    if (ExecWindowModal(editor) == QDialog::Accepted) {
        RefreshList(true);
    }
}

void CVigilatoriaDlg::OnModify() {
    // Needed because a double-click on the table also lands here, and it must do nothing while the
    // button is disabled.
    if (!m_ui->modifyButton->isEnabled()) {
        return;
    }
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    CCreateDeviceDlg editor(this);
    // The device is named by the ID column, read back as an int.
    editor.SetDeviceId(m_ui->deviceTable->ItemText(row, kColID).toInt());
    if (ExecWindowModal(editor) == QDialog::Accepted) {
        RefreshList(true);
    }
}

void CVigilatoriaDlg::OnDelete() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // Only a result of 1 goes on to delete; any other answer cancels.
    if (ShowMessageBox(u"Are you sure you want to delete this device?", u"Confirmation",
                       kMbYesNo | kMbIconQuestion) != 1) {
        return;
    }
    const int id = m_ui->deviceTable->ItemText(row, kColID).toInt();
    // Read before the delete, because the rebuild afterwards may drop the row while the MAC is
    // still needed to remove the device's folders.
    const std::u16string mac = RowText(row, kColMAC);
    std::u16string cause;
    // The delete runs off the window thread. cause is captured by reference and read only after
    // RunStoreWork returns, when the worker has been joined.
    if (RunStoreWork(this, [id, &cause] {
            Store& store = ProgramStore();
            const int result = store.DeleteDevice(id);
            cause = result != 0 ? store.LastWriteFailure() : std::u16string();
            return result;
        }) != 0) {
        const std::u16string text =
            cause.empty() ? u"Deleting device failed." : u"Deleting device failed.\n" + cause;
        Message(text.c_str());
        return;
    }
    // Folders are removed only after a successful delete, and only when the action is installed.
    if (const DeviceActions& actions = InstalledDeviceActions(); actions.removeDeviceFolders) {
        actions.removeDeviceFolders(mac);
    }
    RefreshList(true);
    LogInfo("Deleting device succeeded.");
}

void CVigilatoriaDlg::OnView() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    const unsigned type = RowType(row);
    const std::u16string ip = RowText(row, kColIP);
    const std::u16string url = RowText(row, kColRTSPUrl);
    const std::u16string user = RowText(row, kColRTSPUser);
    const std::u16string password = RowText(row, kColRTSPPassword);
    // Only door devices and IP cameras can be viewed.
    if (type != kDeviceDoor && type != kDeviceIpCamera) {
        Message(u"This device doesn't support to view.");
        return;
    }
    std::u16string location = ViewLocation(type, ip, url, user, password);
    // A location too long for the viewer's buffer is not handed over: the viewer stays empty.
    if (location.size() >= 256) {
        LogWarn("%s: the stream location is too long to view.", "CVigilatoriaDlg::OnView");
        location.clear();
    }
    const DeviceActions& actions = InstalledDeviceActions();
    if (!actions.openViewer) {
        LogInfo("%s: the viewer is not available in this build.", "CVigilatoriaDlg::OnView");
        return;
    }
    actions.openViewer(location, false);
}

void CVigilatoriaDlg::OnCall() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // Only IP cameras are refused; every other type, unknown included, is called by its IP.
    if (RowType(row) == kDeviceIpCamera) {
        Message(u"You can't call to IPC device.");
        return;
    }
    CallDeviceAt(RowText(row, kColIP), "CVigilatoriaDlg::OnCall");
}

void CVigilatoriaDlg::OnUnlock() {
    const int row = SelectedRow();
    if (row < 0) {
        return;
    }
    // Only door devices can open a door.
    if (RowType(row) != kDeviceDoor) {
        Message(u"This device doesn't support to open door.");
        return;
    }
    const DeviceActions& actions = InstalledDeviceActions();
    if (!actions.openDoor) {
        LogInfo("%s: door opening is not available in this build.", "CVigilatoriaDlg::OnUnlock");
        return;
    }
    actions.openDoor(this, RowText(row, kColIP));
}

// Also runs once from OnInitDialog. When no scan action is installed, or the scan returns
// non-zero, the label reads "Scan not sent".
void CVigilatoriaDlg::OnScan() {
    const DeviceActions& actions = InstalledDeviceActions();
    // The scan first marks every device offline: a store held elsewhere keeps this list busy.
    const bool sent = actions.scanDevices &&
                      RunStoreWork(this, [&actions] { return actions.scanDevices(); }) == 0;
    // Answers arrive over the next seconds; the timer turns their rows online as they come.
    m_ui->scanStateLabel->setText(sent ? QStringLiteral("Scanning\u2026")
                                       : QStringLiteral("Scan not sent"));
    // Restarted on every scan, so the text stays kScanShownMs after the latest one.
    m_scanShown.start();
}

void CVigilatoriaDlg::OnSearch() {
    const QString previous = m_keyword;
    const QString keyword = m_ui->keywordEdit->text();  // 1050
    // A keyword containing an apostrophe is refused: the edit box is reset to the last accepted
    // keyword, which stays in use.
    if (keyword.contains(QLatin1Char('\''))) {
        m_keyword = previous;
        m_ui->keywordEdit->setText(previous);
        Message(u"Invalid Keyword.", kMbIconError);
        return;
    }
    m_keyword = keyword;
    RefreshList(true);
    // The message shows only for a non-empty keyword that leaves the table empty.
    if (!m_keyword.isEmpty() && m_ui->deviceTable->rowCount() == 0) {
        const std::u16string text =
            u"Nothing found: no device matches \u201C" + m_keyword.toStdU16String() + u"\u201D.";
        Message(text.c_str());
    }
}

void CVigilatoriaDlg::OnStateFilter(int filter) {
    // Choosing offline clears the keyword so the state alone narrows the list; the other filters
    // keep the keyword.
    if (filter == kDeviceOffline) {
        m_keyword.clear();
        m_ui->keywordEdit->clear();
    }
    m_stateFilter = filter;
    RefreshList(true);
}

// The page is not checked here; RefreshList turns 0, or a page past the end, into page 1.
void CVigilatoriaDlg::GoToPage(unsigned page) {
    m_currentPage = page;
    RefreshList(true);
}

void CVigilatoriaDlg::OnGo() {
    // The leading decimal number of the text, read as unsigned: -1 asks for the last page.
    const std::string text = m_ui->goToPageEdit->text().toStdString();  // 1023
    // Example: "7x" gives 7, "abc" gives 0, which RefreshList turns into page 1, and 99 with 3
    // pages is capped to 3.
    const unsigned wanted = static_cast<unsigned>(std::atoi(text.c_str()));
    GoToPage(std::min(wanted, m_pageCount));
    m_ui->goToPageEdit->clear();
}

// Return or Enter reaching the dialog runs the search instead of pressing a default button.
void CVigilatoriaDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();  // the window closes only from its close box
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            OnSearch();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace tovan
