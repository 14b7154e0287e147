/*
 * Shows the history of calls and of door openings on two tabs, each a paged table filtered by
 * missed-only (calls only), device MAC and an optional range of local days. Refresh counts the
 * filtered rows, keeps the current tab's page within the page count, reads just that page into
 * m_calls or m_doors and fills the table from it, so a table row and a vector index always name
 * the same entry. The row actions look the device up in the store by MAC and address to call it
 * back or view it, a double click shows the call's picture, and Export writes every filtered row
 * as CSV. OnInitDialog marks missed calls seen, fills the device choice and shows page 1 of the
 * current tab.
 */
#include "history_dlg.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "calls_seen_marker.h"
#include "data_paths.h"
#include "device_actions.h"
#include "helpers.h"
#include "history_csv.h"
#include "history_texts.h"
#include "log.h"
#include "message_box.h"
#include "my_list_ctrl.h"
#include "screen_fit.h"
#include "shared_drawing.h"
#include "store.h"
#include "text.h"
#include "ui_history_dlg.h"
#include "window_modality.h"

namespace tovan {

namespace {

constexpr char16_t kCaption[] = u"Merlix Tovan";

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// An OK box with the program's caption; the icon defaults to information.
void Message(const std::u16string& text, uint32_t kind = kMbIconInformation) {
    ShowMessageBox(text, kCaption, kMbOk | kind);
}

// A call's picture read at the size that fits the box (JPEG decodes straight to it); a null image
// when there is none or it cannot be read. Another desk's call is read from the shared store.
QImage ReadPicture(const CallLogRow& call, QSize box = QSize()) {
    const QByteArray bytes =
        QByteArray::fromStdString(WindowStore().ReadCallPicture(call, call.picture.empty()));
    if (bytes.isEmpty()) {
        return QImage();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaled only when a box is given and the header gives the size: a 640x480 picture for a
    // 100x100 box is decoded at 100x75.
    if (!box.isEmpty() && size.isValid()) {
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    }
    return reader.read();
}

// Draws the thumbnail column: the row's highlight, then its picture centred.
class ThumbnailPainter : public QStyledItemDelegate {
public:
    explicit ThumbnailPainter(CMyListCtrl* table) : QStyledItemDelegate(table), m_table(table) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The Active group is used in both cases, so a selected row keeps the same highlight when
        // the window is not focused.
        const bool highlighted = (option.state & QStyle::State_Selected) != 0;
        painter->save();
        // The clip keeps a thumbnail larger than the cell from drawing over its neighbours.
        painter->setClipRect(option.rect);
        painter->fillRect(
            option.rect, m_table->palette().brush(
                             QPalette::Active, highlighted ? QPalette::Highlight : QPalette::Base));
        const QPixmap thumbnail = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!thumbnail.isNull()) {
            QRect box(QPoint(), thumbnail.size());
            box.moveCenter(option.rect.center());
            painter->drawPixmap(box.topLeft(), thumbnail);
        }
        painter->restore();
    }

private:
    CMyListCtrl* m_table;
};

// A call's picture, as large as fits the window, its proportions kept.
class PictureView : public QDialog {
public:
    explicit PictureView(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("pictureWindow"));
        // Closing the window deletes it.
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    }

    void SetPicture(const QImage& picture, const QString& title) {
        m_picture = picture;
        setWindowTitle(title);
        QSize size = picture.size();
        if (const QScreen* where = screen(); where != nullptr) {
            // At most four fifths of the screen's free area: with 1920x1040 free the room is
            // 1536x832, and a 2592x1944 picture opens at 1109x832.
            const QSize room = where->availableGeometry().size() * 4 / 5;
            if (size.width() > room.width() || size.height() > room.height()) {
                size = size.scaled(room, Qt::KeepAspectRatio);
            }
        }
        // Each side is raised to at least 160x120 on its own, so a tiny picture still opens a
        // usable window.
        resize(size.expandedTo(QSize(160, 120)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        // Scaled to the window's current size on every paint, so resizing or maximising enlarges
        // the picture; black fills the margins.
        const QSize size = m_picture.size().scaled(this->size(), Qt::KeepAspectRatio);
        QRect box(QPoint(), size);
        box.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(box, m_picture);
    }

private:
    QImage m_picture;
};

struct ColumnHeader {
    const char* header;
    int width;
};

// The starting widths; FitColumns later sets every column except Picture, which keeps its width
// here.
constexpr ColumnHeader kCallColumns[CHistoryDlg::kCallColumnCount] = {
    {"Time", 175}, {"Device", 220}, {"Direction", 90}, {"Result", 250},
    {"Rang", 80},  {"Talked", 80},  {"Picture", 62},
};
constexpr ColumnHeader kDoorColumns[CHistoryDlg::kDoorColumnCount] = {
    {"Time", 180}, {"Device", 200}, {"Relay", 150}, {"Place", 110}, {"Result", 178},
};

// Beyond the least width a column's texts need: a little air, so none touches the grid line.
constexpr int kCellAir = 4;
// Device and Result below this share the room evenly rather than one taking it all.
constexpr int kLeastShare = 2;
// What the tab widget's frame takes from its page's width, both sides together.
constexpr int kTabFrame = 4;

// The stored device a history row names: the one at its address when that is still the same
// device, else the one with its MAC wherever it is now. False when the store has neither.
bool FindStoredDevice(const std::u16string& mac, const std::u16string& ip, DeviceRecord* found) {
    Store& store = WindowStore();
    const QString wanted = Q(mac);
    const auto sameMac = [&](const char16_t* stored) {
        return QString::fromUtf16(stored).compare(wanted, Qt::CaseInsensitive) == 0;
    };
    // The row's address is tried first, and only when it is valid IPv4; the device stored there
    // counts only if it has an ID and, when the row has a MAC, the same MAC in any letter case.
    if (IsValidIPv4(ip)) {
        DeviceRecord device = MakeDeviceRecord();
        if (store.GetDeviceByIp(ip.c_str(), &device) == 0 && device.ID != 0 &&
            (mac.empty() || sameMac(device.MAC))) {
            *found = device;
            return true;
        }
    }
    // With neither a match at the address nor a MAC there is nothing else to search by.
    if (mac.empty()) {
        return false;
    }
    int count = 0;
    // The query's results are checked again for an exact MAC match, case ignored, and the first
    // such device's ID is kept.
    DeviceRecord* list = store.QueryDevices(mac, &count, -1);
    int id = 0;
    for (const DeviceRecord* device = list; device != nullptr && id == 0; device = device->next) {
        if (sameMac(device->MAC)) {
            id = device->ID;
        }
    }
    // The list is freed before the device is read again by its ID, so nothing from the list is
    // used after this.
    Store::FreeDeviceList(list);
    DeviceRecord device = MakeDeviceRecord();
    if (id == 0 || store.GetDeviceById(id, &device) != 0 || device.ID == 0) {
        return false;
    }
    *found = device;
    return true;
}

// Sets the busy cursor for as long as it lives.
class BusyCursor {
public:
    // Override cursors stack: each instance pushes one and its destructor pops it.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The whole CSV text of the rows the filter selects on the tab. One query for all rows, so rows
// written meanwhile cannot shift a later page into a repeat.
std::string CsvText(CHistoryDlg::Tab tab, const HistoryFilter& filter) {
    Store& store = WindowStore();
    // The largest int as the limit, so the one query returns all rows from offset 0.
    constexpr int kAll = std::numeric_limits<int>::max();
    const auto text = [](const QString& value) { return value.toStdU16String(); };
    const auto file = [](const std::u16string& relative) {
        // A relative picture name becomes a full data path; an empty one stays empty, so a row
        // without a picture gets no folder in its cell.
        return relative.empty() ? relative : FromUtf8(GetDataPathUtf8(relative));
    };
    // The BOM comes first, before the header record.
    std::string csv(kUtf8Bom);
    if (tab == CHistoryDlg::kCallsTab) {
        // Beside the local time the raw UTC text and the IP get columns of their own, which the
        // table folds into other columns.
        csv += CsvRecord({u"Time", u"UTC", u"Device", u"IP", u"Direction", u"Result", u"Rang",
                          u"Talked", u"Picture"});
        for (const CallLogRow& call : store.QueryCallLog(filter, 0, kAll)) {
            csv += CsvRecord(
                {text(LocalTimeText(call.startUtc)), call.startUtc, text(CallerName(call)),
                 call.deviceIp, text(DirectionText(call.direction)), text(CallResultLabel(call)),
                 text(CallRingText(call)), text(CallTalkText(call)), file(CallPicture(call))});
        }
    } else {
        csv += CsvRecord({u"Time", u"UTC", u"Device", u"IP", u"Relay", u"Place", u"Result"});
        for (const DoorLogRow& door : store.QueryDoorLog(filter, 0, kAll)) {
            // The stored device name goes out as it is, not combined with the address as in the
            // table.
            csv += CsvRecord({text(LocalTimeText(door.timeUtc)), door.timeUtc, door.deviceName,
                              door.deviceIp, text(RelayText(door)), door.place,
                              text(DoorResultText(door))});
        }
    }
    return csv;
}

}  // namespace

CHistoryDlg::CHistoryDlg(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CHistoryDlg>()) {
    m_ui->setupUi(this);
    setWindowFlags(FixedDialogFlags());
    // The dialog keeps the size its form gives it.
    setFixedSize(size());
    SkinControls();
    SetUpTables();
    const QDate today = QDate::currentDate();
    m_ui->fromDate->setDate(today);
    m_ui->toDate->setDate(today);
    // The date pickers stay disabled until the date range is switched on.
    m_ui->fromDate->setEnabled(false);
    m_ui->toDate->setEnabled(false);
    // Its data is empty, and that empty text is what CurrentFilter passes on as the MAC.
    m_ui->deviceCombo->addItem(QStringLiteral("All devices"), QString());

    connect(m_ui->tabs, &QTabWidget::currentChanged, this, [this] {
        // Missed-only applies to calls alone, so it is hidden on the doors tab; each tab keeps its
        // own page, so switching back returns to the page it was on.
        m_ui->missedOnlyCheck->setVisible(CurrentTab() == kCallsTab);
        Refresh();
    });
    // Every change to the filter goes back to page 1 of both tabs.
    connect(m_ui->missedOnlyCheck, &QCheckBox::toggled, this, &CHistoryDlg::OnFilterChanged);
    connect(m_ui->deviceCombo, &QComboBox::currentIndexChanged, this,
            &CHistoryDlg::OnFilterChanged);
    connect(m_ui->dateRangeCheck, &QCheckBox::toggled, this, [this](bool on) {
        m_ui->fromDate->setEnabled(on);
        m_ui->toDate->setEnabled(on);
        OnFilterChanged();
    });
    for (QDateEdit* edit : {m_ui->fromDate, m_ui->toDate}) {
        // Date changes are ignored while the range is off, since the filter does not use the dates
        // then.
        connect(edit, &QDateEdit::dateChanged, this, [this] {
            if (m_ui->dateRangeCheck->isChecked()) {
                OnFilterChanged();
            }
        });
    }
    // Each page button does nothing when the page would not change, which saves a query of the
    // store.
    connect(m_ui->firstPageButton, &QPushButton::clicked, this, [this] {
        if (CurrentPage() != 1) {
            GoToPage(1);
        }
    });
    connect(m_ui->previousPageButton, &QPushButton::clicked, this, [this] {
        if (CurrentPage() >= 2) {
            // The min keeps the target within the page count last computed.
            GoToPage(std::min(CurrentPage() - 1, PageCount()));
        }
    });
    connect(m_ui->nextPageButton, &QPushButton::clicked, this, [this] {
        if (CurrentPage() < PageCount()) {
            GoToPage(CurrentPage() + 1);
        }
    });
    connect(m_ui->lastPageButton, &QPushButton::clicked, this, [this] {
        if (CurrentPage() != PageCount()) {
            GoToPage(PageCount());
        }
    });
    connect(m_ui->goToPageButton, &QPushButton::clicked, this, &CHistoryDlg::OnGo);
    connect(m_ui->callBackButton, &QPushButton::clicked, this, &CHistoryDlg::OnCallBack);
    connect(m_ui->viewButton, &QPushButton::clicked, this, &CHistoryDlg::OnView);
    connect(m_ui->exportButton, &QPushButton::clicked, this, &CHistoryDlg::OnExport);
    connect(m_ui->callTable, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { OnCallDoubleClicked(row); });
}

CHistoryDlg::~CHistoryDlg() = default;

void CHistoryDlg::OnInitDialog() {
    // Having the History open is what seeing the missed calls means. The mark may wait on
    // another program's lock; the History opens meanwhile with what it can read, and says so.
    CallsSeenMarker::Program().Mark(ProgramStore());
    // The timer polls the marker every kSeenWatchMs and is owned by the dialog, so it ends with
    // it.
    auto* seenWatch = new QTimer(this);
    connect(seenWatch, &QTimer::timeout, this, [this, seenWatch] {
        const bool waiting = CallsSeenMarker::Program().Waiting();
        // Logged only when the waiting label is about to appear, not on every poll.
        if (waiting && m_ui->seenWaitingLabel->isHidden()) {
            LogInfo(
                "%s: another program holds the database; the missed calls are marked seen "
                "once it is free.",
                "CHistoryDlg");
        }
        m_ui->seenWaitingLabel->setVisible(waiting);
        // Stops polling once the mark is no longer waiting and is done; while waiting it keeps the
        // label shown.
        if (!waiting && CallsSeenMarker::Program().Done()) {
            seenWatch->stop();
        }
    });
    seenWatch->start(kSeenWatchMs);
    FillDevices();
    // Both tabs start on page 1 before the first Refresh.
    m_page[kCallsTab] = 1;
    m_page[kDoorsTab] = 1;
    Refresh();
}

void CHistoryDlg::SkinControls() {
    const ButtonSkin skins[] = {
        {m_ui->callBackButton, u"ButtonMoreCommonInactive.png", u"ButtonMoreCommonActive.png",
         SharedFont18(), 0},
        {m_ui->viewButton, u"ButtonMoreCommonInactive.png", u"ButtonMoreCommonActive.png",
         SharedFont18(), 0},
        {m_ui->exportButton, u"ButtonMoreCommonInactive.png", u"ButtonMoreCommonActive.png",
         SharedFont18(), 0},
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
    };
    // The three action buttons share one skin; each page button has its own images.
    for (const ButtonSkin& skin : skins) {
        ApplyButtonSkin(skin);
    }
    ApplyDialogColouring(this, &SharedFont18());
    // Tabs in the buttons' colours: resting and hovered as theirs, the open one as a pressed one.
    m_ui->tabs->setFont(SharedFont18());
    m_ui->tabs->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { color: white; background: rgb(31, 124, 136); padding: 4px 20px;"
        " border: 1px solid rgb(15, 73, 82); border-bottom: none; margin-right: 2px;"
        " border-top-left-radius: 5px; border-top-right-radius: 5px; }"
        "QTabBar::tab:hover { color: rgb(255, 190, 52); }"
        "QTabBar::tab:selected { color: rgb(255, 190, 52); background: rgb(15, 75, 85); }"));
}

void CHistoryDlg::SetUpTables() {
    for (int column = 0; column < kCallColumnCount; ++column) {
        m_ui->callTable->InsertColumn(column, QString::fromLatin1(kCallColumns[column].header),
                                      kCallColumns[column].width);
    }
    for (int column = 0; column < kDoorColumnCount; ++column) {
        m_ui->doorTable->InsertColumn(column, QString::fromLatin1(kDoorColumns[column].header),
                                      kDoorColumns[column].width);
    }
    for (CMyListCtrl* table : {m_ui->callTable, m_ui->doorTable}) {
        // Set up after the columns are inserted.
        table->SetupReport();
    }
    // The table owns the delegate as its parent.
    m_ui->callTable->setItemDelegateForColumn(kCallPicture, new ThumbnailPainter(m_ui->callTable));
}

void CHistoryDlg::FitColumns(Tab tab) {
    CMyListCtrl* table = Table(tab);
    // Device and Result are left out of the first pass and share what the other columns leave.
    const int device = tab == kCallsTab ? int{kCallDevice} : int{kDoorDevice};
    const int result = tab == kCallsTab ? int{kCallResult} : int{kDoorResult};
    // Any time shows its seconds: the digits are of one width, so this one is as wide as any.
    const QString widestTime = LocalTimeText(u"2026-12-28T08:58:58Z");
    int fixed = 0;
    for (int column = 0; column < table->columnCount(); ++column) {
        if (column == device || column == result) {
            continue;
        }
        const bool picture = tab == kCallsTab && column == kCallPicture;
        const int width =
            picture ? kCallColumns[column].width
                    : table->NeededWidth(column, column == 0 ? widestTime : QString()) + kCellAir;
        table->setColumnWidth(column, width);
        fixed += width;
    }
    // The room is the table's inside, a vertical scroll bar's width kept free. Before the dialog
    // is first shown its tab has not laid the table out: the tab's own width stands in.
    const int outer = table->isVisible() ? table->width() : m_ui->tabs->width() - kTabFrame;
    const int room = outer - 2 * table->frameWidth() -
                     table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table) -
                     fixed;
    const int needDevice = table->NeededWidth(device) + kCellAir;
    const int needResult = table->NeededWidth(result) + kCellAir;
    int deviceWidth = needDevice;
    int resultWidth = needResult;
    // Room 400, Device needing 150 and Result 200: both fit, Result gets 200 and Device the rest,
    // 200.
    if (needDevice + needResult <= room) {
        deviceWidth = room - needResult;  // the name takes what is to spare
    } else if (needDevice * kLeastShare <= room) {
        resultWidth = room - needDevice;  // cut, whole in its tip
    } else if (needResult * kLeastShare <= room) {
        deviceWidth = room - needResult;
    } else {
        // Neither fits in half the room: with room 250, each gets 125.
        deviceWidth = room / kLeastShare;
        resultWidth = room - deviceWidth;
    }
    table->setColumnWidth(device, deviceWidth);
    table->setColumnWidth(result, resultWidth);
}

void CHistoryDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The tables have their real size now.
    FitColumns(kCallsTab);
    FitColumns(kDoorsTab);
}

void CHistoryDlg::FillDevices() {
    QComboBox* combo = m_ui->deviceCombo;
    // The chosen device is kept by its MAC, not by its position.
    const QString chosen = combo->currentData().toString();
    // Blocked so clearing and refilling does not run OnFilterChanged and a refresh for each
    // change.
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->addItem(QStringLiteral("All devices"), QString());
    for (const HistoryDevice& device : WindowStore().ListHistoryDevices()) {
        combo->addItem(DeviceText(device.name, device.ip), Q(device.mac));
    }
    // A device no longer listed gives -1, and the choice falls back to index 0, "All devices".
    combo->setCurrentIndex(std::max(0, combo->findData(chosen)));
}

CHistoryDlg::Tab CHistoryDlg::CurrentTab() const {
    // Any index other than the doors tab counts as the calls tab.
    return m_ui->tabs->currentIndex() == kDoorsTab ? kDoorsTab : kCallsTab;
}

CMyListCtrl* CHistoryDlg::Table(Tab tab) const {
    return tab == kCallsTab ? m_ui->callTable : m_ui->doorTable;
}

HistoryFilter CHistoryDlg::CurrentFilter() const {
    HistoryFilter filter;
    // On the doors tab missed-only is off even while the box stays checked.
    filter.missedOnly = CurrentTab() == kCallsTab && m_ui->missedOnlyCheck->isChecked();
    filter.deviceMac = m_ui->deviceCombo->currentData().toString().toStdU16String();
    if (m_ui->dateRangeCheck->isChecked()) {
        // Whole local days, whichever way round the two were set.
        const QDate from = std::min(m_ui->fromDate->date(), m_ui->toDate->date());
        const QDate to = std::max(m_ui->fromDate->date(), m_ui->toDate->date());
        filter.fromUtc = LocalDayStartUtc(from);
        // The range is from the start of the earlier day to the start of the day after the later
        // one: choosing day 5 to day 3 covers the starts of days 3 to 6.
        filter.toUtc = LocalDayStartUtc(to.addDays(1));
    }
    return filter;
}

void CHistoryDlg::Refresh() {
    const Tab tab = CurrentTab();
    const HistoryFilter filter = CurrentFilter();
    Store& store = WindowStore();
    const int counted = tab == kCallsTab ? store.CountCallLog(filter) : store.CountDoorLog(filter);
    // A negative count is taken as no rows.
    const unsigned count = counted > 0 ? static_cast<unsigned>(counted) : 0;
    // Rounded up, with at least one page: for a page size of 20, 41 rows give 40 / 20 + 1 = 3
    // pages, and no rows give 1.
    m_pageCount[tab] = count == 0 ? 1 : (count - 1) / kPageSize + 1;
    // Page 0 or a page beyond the count, as after a filter leaves fewer rows, shows page 1, not
    // the last.
    if (m_page[tab] == 0 || m_page[tab] > m_pageCount[tab]) {
        m_page[tab] = 1;
    }
    m_ui->pageLabel->setText(QStringLiteral("Page:%1/%2").arg(m_page[tab]).arg(m_pageCount[tab]));
    const unsigned offset = (m_page[tab] - 1) * kPageSize;
    if (tab == kCallsTab) {
        ShowCalls(filter, offset);
    } else {
        ShowDoors(filter, offset);
    }
}

void CHistoryDlg::ShowCalls(const HistoryFilter& filter, unsigned offset) {
    // m_calls holds exactly the rows shown, in table order, so SelectedDevice and the double click
    // can index it by row.
    m_calls =
        WindowStore().QueryCallLog(filter, static_cast<int>(offset), static_cast<int>(kPageSize));
    CMyListCtrl* table = m_ui->callTable;
    // The old rows go before the page is filled again.
    table->setRowCount(0);
    for (const CallLogRow& call : m_calls) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->SetItemText(row, kCallTime, LocalTimeText(call.startUtc));
        table->SetItemText(row, kCallDevice, CallerText(call));
        table->SetItemText(row, kCallDirection, DirectionText(call.direction));
        table->SetItemText(row, kCallResult, CallResultLabel(call));
        table->item(row, kCallResult)->setToolTip(CallResultLabel(call));  // when cut short
        table->SetItemText(row, kCallRang, CallRingText(call));
        table->SetItemText(row, kCallTalked, CallTalkText(call));
        table->SetItemText(row, kCallPicture, QString());
        // Only the shown page's pictures are read, each once, at the size of the cell.
        const QImage thumbnail = ReadPicture(call, QSize(kThumbnailWidth, kThumbnailHeight));
        if (!thumbnail.isNull()) {
            table->item(row, kCallPicture)
                ->setData(Qt::DecorationRole, QPixmap::fromImage(thumbnail));
        }
    }
    // Fitted after filling, since the widths come from the texts now in the table.
    FitColumns(kCallsTab);
}

void CHistoryDlg::ShowDoors(const HistoryFilter& filter, unsigned offset) {
    // m_doors mirrors the door table row for row, as m_calls does for calls.
    m_doors =
        WindowStore().QueryDoorLog(filter, static_cast<int>(offset), static_cast<int>(kPageSize));
    CMyListCtrl* table = m_ui->doorTable;
    table->setRowCount(0);
    for (const DoorLogRow& door : m_doors) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->SetItemText(row, kDoorTime, LocalTimeText(door.timeUtc));
        table->SetItemText(row, kDoorDevice, DeviceText(door.deviceName, door.deviceIp));
        table->SetItemText(row, kDoorRelay, RelayText(door));
        table->SetItemText(row, kDoorPlace, Q(door.place));
        table->SetItemText(row, kDoorResult, DoorResultText(door));
        table->item(row, kDoorResult)->setToolTip(DoorResultText(door));
    }
    FitColumns(kDoorsTab);
}

void CHistoryDlg::OnFilterChanged() {
    // Both tabs share the device and date filter, so both go back to page 1.
    m_page[kCallsTab] = 1;
    m_page[kDoorsTab] = 1;
    Refresh();
}

void CHistoryDlg::GoToPage(unsigned page) {
    // Only the current tab's page is set; Refresh turns a page out of range into 1.
    m_page[CurrentTab()] = page;
    Refresh();
}

void CHistoryDlg::OnGo() {
    // As the device list's page box: the leading number read as unsigned, -1 asks for the last.
    const std::string text = m_ui->goToPageEdit->text().toStdString();
    // Text without a leading number gives 0, which Refresh turns into page 1; "5x" gives 5; "-1"
    // wraps to the largest unsigned, which the min turns into the last page, as it does any page
    // beyond the count.
    const unsigned wanted = static_cast<unsigned>(std::atoi(text.c_str()));
    GoToPage(std::min(wanted, PageCount()));
    m_ui->goToPageEdit->clear();
}

bool CHistoryDlg::SelectedDevice(std::u16string* mac, std::u16string* ip) {
    const Tab tab = CurrentTab();
    const QModelIndexList selected = Table(tab)->selectionModel()->selectedRows();
    // With nothing selected the row is SIZE_MAX, which fails both checks below and leads to the
    // message.
    const size_t row = selected.isEmpty() ? SIZE_MAX : static_cast<size_t>(selected.first().row());
    if (tab == kCallsTab && row < m_calls.size()) {
        *mac = m_calls[row].deviceMac;
        *ip = m_calls[row].deviceIp;
        return true;
    }
    if (tab == kDoorsTab && row < m_doors.size()) {
        *mac = m_doors[row].deviceMac;
        *ip = m_doors[row].deviceIp;
        return true;
    }
    Message(u"Please select a row first.");
    return false;
}

void CHistoryDlg::OnCallBack() {
    std::u16string mac;
    std::u16string ip;
    if (!SelectedDevice(&mac, &ip)) {
        return;
    }
    // A device still stored is called where it is now; it may have moved since.
    DeviceRecord device = MakeDeviceRecord();
    if (FindStoredDevice(mac, ip, &device)) {
        // Without a stored match the address the history recorded is called.
        ip = device.IP;
    }
    CallDeviceAt(ip, "CHistoryDlg::OnCallBack");
}

void CHistoryDlg::OnView() {
    std::u16string mac;
    std::u16string ip;
    if (!SelectedDevice(&mac, &ip)) {
        return;
    }
    DeviceRecord device = MakeDeviceRecord();
    // Viewing needs the stored device, for its type and stream settings; calling back does not.
    if (!FindStoredDevice(mac, ip, &device)) {
        Message(u"The device is no longer in the device list.");
        return;
    }
    if (device.Type != kDeviceDoor && device.Type != kDeviceIpCamera) {
        Message(u"This device doesn't support to view.");
        return;
    }
    // The device list's own location for the device, so both views open the same picture.
    std::u16string location = ViewLocation(static_cast<unsigned>(device.Type), device.IP,
                                           device.RTSPUrl, device.RTSPUser, device.RTSPPassword);
    // A location of 256 characters or more is logged and dropped; the viewer is still asked, with
    // an empty location.
    if (location.size() >= 256) {
        LogWarn("%s: the stream location is too long to view.", "CHistoryDlg::OnView");
        location.clear();
    }
    const DeviceActions& actions = InstalledDeviceActions();
    // Without a viewer installed the request is only logged; the operator sees no message.
    if (!actions.openViewer) {
        LogInfo("%s: the viewer is not available in this build.", "CHistoryDlg::OnView");
        return;
    }
    actions.openViewer(location, false);
}

void CHistoryDlg::OnCallDoubleClicked(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_calls.size()) {
        return;
    }
    const CallLogRow& call = m_calls[static_cast<size_t>(row)];
    const std::u16string picture = CallPicture(call);
    // A call without a picture does nothing on a double click.
    if (picture.empty()) {
        return;
    }
    // Read at full size; PictureView scales it to its window.
    const QImage image = ReadPicture(call);
    if (image.isNull()) {
        Message(u"The picture of this call cannot be read.", kMbIconError);
        return;
    }
    // One picture window, showing the latest picture asked for.
    if (m_pictureWindow == nullptr) {
        m_pictureWindow = new PictureView(this);
    }
    static_cast<PictureView*>(m_pictureWindow.data())
        ->SetPicture(image, CallerText(call) + QStringLiteral("  ") + LocalTimeText(call.startUtc));
    m_pictureWindow->show();
    m_pictureWindow->raise();
    m_pictureWindow->activateWindow();
}

void CHistoryDlg::OnExport() {
    const QString name =
        CurrentTab() == kCallsTab ? QStringLiteral("calls.csv") : QStringLiteral("doors.csv");
    // Not the static chooser: its exec() would block every window, the call window too.
    QFileDialog chooser(this, QStringLiteral("Export CSV"), QDir::home().filePath(name),
                        QStringLiteral("CSV files (*.csv)"));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setFileMode(QFileDialog::AnyFile);
    // A name typed without a suffix gets .csv.
    chooser.setDefaultSuffix(QStringLiteral("csv"));
    if (ExecWindowModal(chooser) == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
        const QString path = chooser.selectedFiles().first();
        // Failure has already shown its own message in ExportCsv.
        if (ExportCsv(path)) {
            Message((CurrentTab() == kCallsTab ? QStringLiteral("The calls were exported to %1.")
                                               : QStringLiteral("The door openings were exported "
                                                                "to %1."))
                        .arg(QDir::toNativeSeparators(path))
                        .toStdU16String());
        }
    }
}

bool CHistoryDlg::ExportCsv(const QString& path) {
    QString why;
    size_t bytes = 0;
    {
        const BusyCursor busy;
        // Every row the current filter selects on the current tab, not only the shown page.
        const std::string text = CsvText(CurrentTab(), CurrentFilter());
        bytes = text.size();
        // Written beside the target and put in its place only when complete: a failure leaves
        // any file already there untouched.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(text.data(), static_cast<qint64>(bytes)) != static_cast<qint64>(bytes) ||
            !file.commit()) {
            // The reason is taken before cancelWriting, which drops what was written.
            why = file.errorString();
            file.cancelWriting();
        }
    }
    if (why.isEmpty()) {
        LogInfo("%s: %zu bytes written.", "CHistoryDlg::ExportCsv", bytes);
        return true;
    }
    LogError("%s: %s: %s", "CHistoryDlg::ExportCsv", path.toStdString().c_str(),
             why.toStdString().c_str());
    Message(QStringLiteral("The history could not be written to %1.\n%2")
                .arg(path, why)
                .toStdU16String(),
            kMbIconError);
    return false;
}

}  // namespace tovan
