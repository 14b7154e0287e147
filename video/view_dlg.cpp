#include "view_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include "confirm_dlg.h"
#include "device_actions.h"
#include "helpers.h"
#include "history_dlg.h"
#include "history_texts.h"
#include "icons.h"
#include "img_button.h"
#include "log.h"
#include "message_box.h"
#include "message_dialog.h"
#include "missed_badge.h"
#include "open_door_action.h"
#include "shared_drawing.h"
#include "show_video_wnd.h"
#include "store.h"
#include "stream_location.h"
#include "text.h"
#include "ui_view_dlg.h"
#include "view_settings.h"
#include "vigilatoria_dlg.h"
#include "vlc_dialog_dlg.h"
#include "vlc_player.h"
#include "window_modality.h"

namespace tovan {

namespace {

constexpr int kCleanUpMs = 50;
constexpr int kWatchdogMs = 1000;
// How often the store's device generation is compared: a number in memory, never the server.
constexpr int kStoreWatchMs = 200;
// The question's result when its call ended before the operator answered.
constexpr int kCallEndedMeanwhile = 100;
constexpr int kHintPadding = 8;
constexpr int kSmallestHintPixels = 8;
constexpr int kLabelFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;

QString Q(const char16_t* text) {
    return QString::fromUtf16(text);
}

QString Picture(const char16_t* name) {
    return QString::fromStdU16String(GetAppPath(std::u16string(u"Resources/UI/") + name));
}

struct LayoutButton {
    unsigned count;
    const char16_t* inactive;
    const char16_t* active;
    const char16_t* selected;
};

constexpr LayoutButton kLayoutButtons[] = {
    {1, u"Button1ScreenInactive.png", u"Button1ScreenActive.png", u"Button1ScreenSelected.png"},
    {4, u"Button4ScreenInactive.png", u"Button4ScreenActive.png", u"Button4ScreenSelected.png"},
    {9, u"Button9ScreenInactive.png", u"Button9ScreenActive.png", u"Button9ScreenSelected.png"},
    {16, u"Button16ScreenInactive.png", u"Button16ScreenActive.png", u"Button16ScreenSelected.png"},
};

std::unique_ptr<StreamPlayer> MakeVlcPlayer() {
    return std::make_unique<CVlcPlayer>();
}

// A raised outer and a sunken inner line around the rectangle.
void DrawBumpEdge(QPainter& painter, const QRect& r) {
    const QColor light(255, 255, 255), shadow(160, 160, 160), dark(64, 64, 64), face(227, 227, 227);
    const QRect outer = r.adjusted(0, 0, -1, -1);
    const QRect inner = r.adjusted(1, 1, -2, -2);
    const auto frame = [&painter](const QRect& box, const QColor& topLeft,
                                  const QColor& bottomRight) {
        painter.setPen(topLeft);
        painter.drawLine(box.topLeft(), box.topRight());
        painter.drawLine(box.topLeft(), box.bottomLeft());
        painter.setPen(bottomRight);
        painter.drawLine(box.bottomLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomRight());
    };
    frame(outer, face, dark);
    frame(inner, shadow, light);
}

}  // namespace

unsigned UsableViewCount(int stored) {
    if (stored == 0 || stored < 0) {
        return CViewDlg::kDefaultViewCount;
    }
    return static_cast<unsigned>(std::min<int>(stored, CViewDlg::kMaxChannels));
}

CViewDlg::CViewDlg(QWidget* parent, StreamPlayerFactory players)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::CViewDlg>()),
      m_players(players != nullptr ? players : MakeVlcPlayer) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    connect(m_ui->settingButton, &QPushButton::clicked, this, &CViewDlg::OnSetting);  // 1148
    connect(m_ui->layout1Button, &QPushButton::clicked, this, [this] { OnLayoutButton(1); });
    connect(m_ui->layout4Button, &QPushButton::clicked, this, [this] { OnLayoutButton(4); });
    connect(m_ui->layout9Button, &QPushButton::clicked, this, [this] { OnLayoutButton(9); });
    connect(m_ui->layout16Button, &QPushButton::clicked, this, [this] { OnLayoutButton(16); });
    connect(m_ui->historyButton, &QPushButton::clicked, this, &CViewDlg::OnHistory);
    SkinToolbar();
    m_missedBadge = new CMissedBadge(m_ui->historyButton);
    m_ui->noticeLabel->setFont(SharedFont18());
    m_ui->noticeLabel->setStyleSheet(
        QStringLiteral("color: rgb(255, 190, 52); font-weight: bold;"));
}

CViewDlg::~CViewDlg() = default;

int CViewDlg::DoModal() {
    OnInitDialog();
    // Runs until the window closes, without blocking other windows: the viewers opened from the
    // tiles and the device list stay usable beside it.
    show();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Viewers still open end with the main window, and so do their streams.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<CVlcDialogDlg*>(window) != nullptr) {
            delete window;
        }
    }
    return result();
}

void CViewDlg::OnInitDialog() {
    setWindowIcon(AppWindowIcon());
    setWindowState(Qt::WindowMaximized);
    setWindowTitle(PlainTitle());
    FitToWorkArea();
    InitTiles();
}

void CViewDlg::InitTiles() {
    m_viewCount = UsableViewCount(ReadViewCount());
    for (ViewChannel& channel : m_channels) {
        if (channel.tile == nullptr) {
            channel.tile = new CShowVideoWnd(m_players(), this);
            channel.tile->setGeometry(0, 0, 1, 1);
            channel.tile->show();
        }
    }
    m_storeGeneration = ProgramStore().DevicesGeneration();
    LayoutChannels();
    FillChannels();
    UpdateModeButtons();
    m_watchdog.start(kWatchdogMs, this);
    m_missedCallsTimer.start(kMissedCallsMs, this);
    m_storeWatch.start(kStoreWatchMs, this);
    RefreshMissedCalls();
    LogInfo("%s: ViewCount = %u.", "CViewDlg::OnInitDialog", m_viewCount);
    if (ProgramStore().StartUnreadable()) {
        // Said over the main window, once it is up: the tiles fill when the database is free.
        QTimer::singleShot(0, this, [] {
            ShowMessageBox(u"Another program is holding the device database " +
                               ProgramStore().Location() +
                               u".\nThe console starts with what it can read and finishes "
                               u"starting as soon as the database is free.",
                           u"Merlix Tovan", kMbOk | kMbIconWarning);
        });
    }
}

void CViewDlg::SkinToolbar() {
    const struct {
        CImgButton* button;
        const char16_t* inactive;
        const char16_t* active;
    } toolbar[] = {
        {m_ui->settingButton, u"ButtonSettingInactive.png", u"ButtonSettingActive.png"},
        {m_ui->layout1Button, kLayoutButtons[0].inactive, kLayoutButtons[0].active},
        {m_ui->layout4Button, kLayoutButtons[1].inactive, kLayoutButtons[1].active},
        {m_ui->layout9Button, kLayoutButtons[2].inactive, kLayoutButtons[2].active},
        {m_ui->layout16Button, kLayoutButtons[3].inactive, kLayoutButtons[3].active},
        {m_ui->historyButton, u"ButtonHistoryInactive.png", u"ButtonHistoryActive.png"},
    };
    for (const auto& item : toolbar) {
        item.button->SetNormalPicture(Picture(item.inactive));
        item.button->SetHoverPicture(Picture(item.active));
        item.button->SetNormalTextColor(TextColor());
        item.button->SetHoverTextColor(HoverTextColor());
        item.button->setFont(SharedFont18());
    }
}

CImgButton* CViewDlg::LayoutButtonFor(unsigned count) const {
    switch (count) {
        case 1:
            return m_ui->layout1Button;  // 1154
        case 4:
            return m_ui->layout4Button;  // 1151
        case 9:
            return m_ui->layout9Button;  // 1153
        default:
            return m_ui->layout16Button;  // 1152
    }
}

void CViewDlg::UpdateModeButtons() {
    // A count other than 1, 4 and 9 shows as sixteen.
    const CImgButton* selected = LayoutButtonFor(m_viewCount);
    for (const LayoutButton& layout : kLayoutButtons) {
        CImgButton* button = LayoutButtonFor(layout.count);
        button->SetNormalPicture(Picture(button == selected ? layout.selected : layout.inactive));
    }
}

void CViewDlg::LayoutChannels() {
    const unsigned side = GridSide(m_viewCount);
    for (unsigned i = 0; i < side * side; ++i) {
        ViewChannel& channel = m_channels[i];
        const ChannelPlace place = PlaceChannel(rect(), m_viewCount, i);
        channel.tileRect = place.tileRect;
        channel.innerRect = place.innerRect;
        channel.labelRect = place.labelRect;
        channel.callRect = place.callRect;
        channel.unlockRect = place.unlockRect;
        channel.viewRect = place.viewRect;
        if (channel.tile != nullptr) {
            channel.tile->setGeometry(place.window);
            channel.tile->show();
        }
    }
}

void CViewDlg::FillChannels() {
    DeviceRecord* devices = WindowStore().QueryShownDevices(static_cast<int>(m_viewCount));
    unsigned assigned = 0;
    for (const DeviceRecord* device = devices; device != nullptr && assigned < m_viewCount;
         device = device->next) {
        if (device->IsShowView == 0) {
            continue;
        }
        ViewChannel& channel = m_channels[assigned++];
        const bool unchanged = CompareText(channel.IP, device->IP) == 0 &&
                               channel.Type == device->Type &&
                               CompareText(channel.RTSPUrl, device->RTSPUrl) == 0 &&
                               CompareText(channel.RTSPUser, device->RTSPUser) == 0 &&
                               CompareText(channel.RTSPPassword, device->RTSPPassword) == 0;
        if (!unchanged) {
            CopyText(channel.IP, device->IP);
            CopyText(channel.RTSPUrl, device->RTSPUrl);
            CopyText(channel.RTSPUser, device->RTSPUser);
            CopyText(channel.RTSPPassword, device->RTSPPassword);
        }
        CopyText(channel.UnlockUser, device->UnlockUser);
        CopyText(channel.UnlockPassword, device->UnlockPassword);
        channel.Type = device->Type;

        channel.callIcon = 1;
        if (channel.Type == kDeviceDoor) {
            channel.unlockIcon = 1;
            channel.viewIcon = 1;
        } else if (channel.Type == kDeviceIpCamera) {
            channel.callIcon = 0;
            channel.unlockIcon = 0;
            channel.viewIcon = 1;
        } else {
            channel.unlockIcon = 0;
            channel.viewIcon = 0;
        }

        // The label field holds 127 units: a longer title is cut there, as it only names the tile.
        const std::u16string label = DeviceTitle(*device);
        CopyText(channel.label, label.substr(0, std::size(channel.label) - 1).c_str());
        channel.tile->SetIdleText(QStringLiteral("No Video"));

        if (!unchanged) {
            StartAssigned(channel);
        }
    }
    Store::FreeDeviceList(devices);
    for (unsigned i = assigned; i < kMaxChannels; ++i) {
        EmptyChannel(m_channels[i]);
    }
    update();
}

void CViewDlg::StartAssigned(ViewChannel& channel) {
    const bool camera = channel.Type == kDeviceIpCamera;
    const bool usable = camera ? TextLength(channel.RTSPUrl) >= 8 : IsValidIPv4(channel.IP);
    if (!usable) {
        // Whatever played here before belongs to another device: "No Video" under this label.
        channel.tile->StopChannel();
        return;
    }
    channel.tile->IP = channel.IP;
    channel.tile->url =
        camera ? AddCredentialsToUrl(channel.RTSPUrl, channel.RTSPUser, channel.RTSPPassword)
               : std::u16string();
    channel.lastSecond = 0;
    channel.stallTicks = 0;
    channel.progressed = 0;
    channel.tile->StartChannel();
}

void CViewDlg::EmptyChannel(ViewChannel& channel) {
    channel.label[0] = 0;
    channel.IP[0] = 0;
    channel.lastSecond = 0;
    channel.stallTicks = 0;
    channel.callIcon = 0;
    channel.unlockIcon = 0;
    channel.viewIcon = 0;
    channel.Type = kNoDeviceType;
    if (channel.tile != nullptr) {
        channel.tile->SetIdleText(QString());
        channel.tile->setGeometry(0, 0, 1, 1);
        channel.tile->show();
    }
}

void CViewDlg::OnLayoutButton(unsigned count) {
    if (count == m_viewCount) {
        return;
    }
    m_viewCount = count;
    UpdateModeButtons();
    ShowStoredDevices();
    WriteViewCount(static_cast<int>(count));
}

void CViewDlg::OnSetting() {
    {
        CVigilatoriaDlg devices(this);
        devices.DoModal();
    }
    ShowStoredDevices();
}

void CViewDlg::ShowStoredDevices() {
    // Tiles are placed before they are filled: a tile that had no device is shrunk out of sight,
    // and its stream must get its picture window back before it starts.
    LayoutChannels();
    FillChannels();
    m_cleanUp.start(kCleanUpMs, this);
}

void CViewDlg::FollowStore() {
    // A database another program held at start could not be read then, or another desk changed
    // the shared device list: the tiles follow it as they follow a change made here.
    const uint64_t generation = ProgramStore().DevicesGeneration();
    if (generation != m_storeGeneration) {
        m_storeGeneration = generation;
        ShowStoredDevices();
    }
}

void CViewDlg::OnHistory() {
    {
        CHistoryDlg history(this);
        history.OnInitDialog();  // marks the missed calls seen: the badge goes at once
        RefreshMissedCalls();
        ExecWindowModal(history);
    }
    RefreshMissedCalls();
}

QString CViewDlg::PlainTitle() {
    return QStringLiteral("Merlix Tovan V") + QString::fromStdU16String(GetAppVersion());
}

void CViewDlg::RefreshMissedCalls() {
    // One indexed count; a store that cannot say shows no badge rather than an old number.
    const int count = std::max(WindowStore().CountUnseenMissedCalls(), 0);
    if (count == m_missedCalls) {
        return;
    }
    m_missedCalls = count;
    m_missedBadge->SetCount(count);
    UpdateTitle();
}

void CViewDlg::UpdateTitle() {
    // The count reaches the task bar only while the window is down there.
    const QString title =
        isMinimized() ? MinimisedTitle(PlainTitle(), m_missedCalls) : PlainTitle();
    if (windowTitle() != title) {
        setWindowTitle(title);
    }
}

void CViewDlg::OnCleanUp() {
    for (ViewChannel& channel : m_channels) {
        if (!IsValidIPv4(channel.IP) && channel.tile != nullptr && channel.tile->IsPlaying()) {
            channel.tile->StopChannel();
        }
    }
    update();
    m_cleanUp.stop();
}

void CViewDlg::OnWatchdog() {
    bool repaint = false;
    for (unsigned i = 0; i < m_viewCount && i < kMaxChannels; ++i) {
        ViewChannel& channel = m_channels[i];
        if (!IsValidIPv4(channel.IP) || channel.tile == nullptr) {
            continue;
        }
        const int seconds = channel.tile->PlaySeconds();
        if (seconds == 0) {
            channel.tile->update();  // the sink may have blanked it: show "No Video" again
        }
        if (seconds != channel.lastSecond) {
            channel.stallTicks = 0;
            channel.lastSecond = seconds;
            channel.progressed = 1;
            continue;
        }
        if (++channel.stallTicks >= channel.tile->StallTicks()) {
            channel.stallTicks = 0;
            channel.lastSecond = 0;
            channel.tile->StartChannel();
            repaint = repaint || channel.progressed != 0;
            channel.progressed = 0;
            LogInfo("Retry to play video in channel %u.", i + 1);
        }
    }
    if (repaint) {
        update();
    }
}

void CViewDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_cleanUp.timerId()) {
        OnCleanUp();
    } else if (event->timerId() == m_watchdog.timerId()) {
        OnWatchdog();
    } else if (event->timerId() == m_storeWatch.timerId()) {
        FollowStore();
    } else if (event->timerId() == m_missedCallsTimer.timerId()) {
        RefreshMissedCalls();
        RefreshNotice();
    } else {
        QDialog::timerEvent(event);
    }
}

void CViewDlg::LoadTileIcons() {
    const qreal ratio = devicePixelRatioF();
    if (ratio == m_iconRatio) {
        return;
    }
    m_iconRatio = ratio;
    m_callIcon = LoadProgramIcon(ProgramIcon::kCall, ratio);
    m_doorIcon = LoadProgramIcon(ProgramIcon::kDoor, ratio);
    m_viewIcon = LoadProgramIcon(ProgramIcon::kView, ratio);
}

void CViewDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColor());
    painter.setFont(SharedFont18());
    LoadTileIcons();
    for (unsigned i = 0; i < m_viewCount && i < kMaxChannels; ++i) {
        const ViewChannel& channel = m_channels[i];
        DrawBumpEdge(painter, channel.tileRect);
        painter.fillRect(channel.innerRect, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(channel.labelRect, kLabelFlags, ShownLabel(i));
        if (channel.label[0] != 0) {
            painter.drawText(channel.innerRect, Qt::AlignCenter | Qt::TextSingleLine,
                             QStringLiteral("No Video"));
        }
        if (channel.callIcon != 0) {
            painter.drawPixmap(channel.callRect.topLeft(), m_callIcon);
        }
        if (channel.unlockIcon != 0) {
            painter.drawPixmap(channel.unlockRect.topLeft(), m_doorIcon);
        }
        if (channel.viewIcon != 0) {
            painter.drawPixmap(channel.viewRect.topLeft(), m_viewIcon);
        }
    }
    DrawHint(painter);
}

QString CViewDlg::ShownLabel(unsigned index) const {
    if (index >= kMaxChannels) {
        return QString();
    }
    const ViewChannel& channel = m_channels[index];
    return QFontMetrics(SharedFont18())
        .elidedText(Q(channel.label), Qt::ElideRight, std::max(channel.labelRect.width(), 0),
                    kLabelFlags);
}

QString CViewDlg::ToolTipAt(const QPoint& at) const {
    for (unsigned i = 0; i < m_viewCount && i < kMaxChannels; ++i) {
        const ViewChannel& channel = m_channels[i];
        if (channel.callIcon != 0 && InsideWithEdges(channel.callRect, at)) {
            return QStringLiteral("Call");
        }
        if (channel.unlockIcon != 0 && InsideWithEdges(channel.unlockRect, at)) {
            return QStringLiteral("Open door");
        }
        if (channel.viewIcon != 0 && InsideWithEdges(channel.viewRect, at)) {
            return QStringLiteral("View alone");
        }
        if (channel.labelRect.contains(at) && ShownLabel(i) != Q(channel.label)) {
            return Q(channel.label);
        }
    }
    return QString();
}

QString CViewDlg::FirstRunHint() {
    return QStringLiteral(
        "Press Setting to scan for devices, then tick \u201CShowView\u201D in the editor to watch "
        "a door here.");
}

QString CViewDlg::ShownHint() const {
    for (unsigned i = 0; i < m_viewCount && i < kMaxChannels; ++i) {
        if (m_channels[i].label[0] != 0) {
            return QString();
        }
    }
    return FirstRunHint();
}

void CViewDlg::PlaceHint(QFont* font, QRect* box) const {
    // Across the middle of the first row of tiles: below the tile titles, never on a row border.
    const ViewChannel& first = m_channels[0];
    const QRect grid(0, kToolbarHeight, width(), std::max(height() - kToolbarHeight, 0));
    const int middle = first.innerRect.isValid() ? first.innerRect.center().y() : grid.center().y();
    *font = SharedFont18();
    const int room = grid.width() - 4 * kHintPadding;
    const int wide = QFontMetrics(*font).horizontalAdvance(FirstRunHint());
    if (wide > room && room > 0) {
        font->setPixelSize(std::max(kSmallestHintPixels, font->pixelSize() * room / wide));
    }
    const QFontMetrics metrics(*font);
    const QSize size(metrics.horizontalAdvance(FirstRunHint()) + 2 * kHintPadding,
                     metrics.height() + 2 * kHintPadding);
    *box = QRect(QPoint(grid.center().x() - size.width() / 2, middle - size.height() / 2), size);
}

void CViewDlg::DrawHint(QPainter& painter) const {
    const QString hint = ShownHint();
    if (hint.isEmpty()) {
        return;
    }
    QFont font;
    QRect box;
    PlaceHint(&font, &box);
    // A black band of its own, so the line reads the same over tile interiors and borders.
    painter.fillRect(box, Qt::black);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, hint);
}

void CViewDlg::SetCallInProgress(std::function<bool()> callInProgress) {
    m_callInProgress = std::move(callInProgress);
}

void CViewDlg::SetNotice(std::function<QString()> notice) {
    m_notice = std::move(notice);
    RefreshNotice();
}

void CViewDlg::SetCallKeys(std::function<bool(int key)> callKeys) {
    m_callKeys = std::move(callKeys);
}

void CViewDlg::SetDuty(Duty duty) {
    m_duty = std::move(duty);
    m_ui->dutyCheck->setChecked(m_duty.onDuty && m_duty.onDuty());
    connect(m_ui->dutyCheck, &QCheckBox::toggled, this, [this](bool checked) {
        if (m_duty.setOnDuty) {
            m_duty.setOnDuty(checked);
        }
        RefreshNotice();
    });
    RefreshNotice();
}

void CViewDlg::RefreshNotice() {
    // The duty's toggle and state stand at the right; the notice has the room left of them.
    const QString duty = m_duty.state ? m_duty.state() : QString();
    QLabel* dutyLabel = m_ui->dutyLabel;
    QCheckBox* dutyCheck = m_ui->dutyCheck;
    const bool showDuty = !duty.isEmpty();
    if (showDuty) {
        dutyLabel->move(width() - dutyLabel->width() - 8, dutyLabel->y());
        dutyCheck->move(dutyLabel->x() - dutyCheck->width() - 4, dutyCheck->y());
        if (dutyLabel->text() != duty) {
            dutyLabel->setText(duty);
            dutyLabel->setToolTip(duty);
        }
    }
    dutyLabel->setVisible(showDuty);
    dutyCheck->setVisible(showDuty);
    const QString text = m_notice ? m_notice() : QString();
    QLabel* label = m_ui->noticeLabel;
    const int room = (showDuty ? dutyCheck->x() - 8 : width() - 8) - label->x();
    if (room > 0 && label->width() != room) {
        label->resize(room, label->height());
    }
    // Long texts end in "…" and stand whole in the tip.
    const QString shown =
        QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width());
    if (label->text() != shown) {
        label->setText(shown);
        label->setToolTip(shown != text ? text : QString());
    }
    label->setVisible(!text.isEmpty());
}

QString CViewDlg::ShownNotice() const {
    return m_ui->noticeLabel->isHidden() ? QString() : m_ui->noticeLabel->text();
}

QString CViewDlg::EndCallQuestion() {
    return QStringLiteral("A call is in progress. End the call and close Merlix Tovan?");
}

bool CViewDlg::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = ToolTipAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QDialog::event(event);
}

void CViewDlg::closeEvent(QCloseEvent* event) {
    // Closing ends the program, and with it a call that rings or is talked: the operator says
    // so first. A second close while the question is open waits for its answer.
    if (m_callInProgress && m_callInProgress()) {
        if (m_askingToClose) {
            event->ignore();
            return;
        }
        m_askingToClose = true;
        const int answer = AskToEndCall();
        m_askingToClose = false;
        if (answer == kCallEndedMeanwhile) {
            // The call the question was about is over: closing goes on, as the operator asked.
            LogInfo("%s: the call ended while closing was asked; closing goes on.", "CViewDlg");
        } else if (answer != CConfirmDlg::kResultOk) {
            LogInfo("%s: closing refused, the call goes on.", "CViewDlg");
            event->ignore();
            return;
        } else {
            LogInfo("%s: closing during a call: the call ends with the program.", "CViewDlg");
        }
    }
    QDialog::closeEvent(event);
}

int CViewDlg::AskToEndCall() {
    const QString question = EndCallQuestion();
    LogMessage(question);
    // Owned as every message is: over the call window when that is the active one, so the
    // question about the call is never hidden behind it.
    const std::unique_ptr<CConfirmDlg> box = MakeMessageDialog(
        MessageOwner(), question, QStringLiteral("Confirmation"), kMbYesNo | kMbIconQuestion);
    box->setObjectName(QStringLiteral("endCallQuestion"));
    // The question holds only while there is a call to end: one that ends meanwhile takes it
    // away.
    return ExecMessageWhileHolding(
        *box, [this] { return m_callInProgress && m_callInProgress(); }, kCallEndedMeanwhile);
}

void CViewDlg::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        for (const ViewChannel& channel : m_channels) {
            if (channel.callIcon != 0 && InsideWithEdges(channel.callRect, at)) {
                const DeviceActions& actions = InstalledDeviceActions();
                if (!actions.placeCall) {
                    LogInfo("%s: calls are not available in this build.", "CViewDlg");
                } else if (actions.placeCall(std::u16string(channel.IP)) < 0) {
                    ShowMessageBox(u"Calling failed.", u"Merlix Tovan", kMbOk | kMbIconError);
                    return;  // a failed call is not passed on
                }
                break;
            }
            if (channel.unlockIcon != 0 && InsideWithEdges(channel.unlockRect, at)) {
                OpenDoorOfDevice(this, std::u16string(channel.IP));
                break;
            }
            if (channel.viewIcon != 0 && InsideWithEdges(channel.viewRect, at)) {
                const std::u16string location =
                    channel.Type == kDeviceIpCamera
                        ? AddCredentialsToUrl(channel.RTSPUrl, channel.RTSPUser,
                                              channel.RTSPPassword)
                        : LiveLocation(channel.IP);
                CVlcDialogDlg::Open(location, true);
            }
        }
    }
    QDialog::mousePressEvent(event);
}

void CViewDlg::FitToWorkArea() {
    const QScreen* target = screen();
    if (target == nullptr) {
        return;
    }
    const QRect workArea = target->availableGeometry();
    if (frameGeometry() != workArea) {
        // The frame covers the work area exactly; the client area is what is left inside it.
        const QMargins frame(geometry().left() - frameGeometry().left(),
                             geometry().top() - frameGeometry().top(),
                             frameGeometry().right() - geometry().right(),
                             frameGeometry().bottom() - geometry().bottom());
        setGeometry(workArea.marginsRemoved(frame));
    }
}

void CViewDlg::keyPressEvent(QKeyEvent* event) {
    // Neither key may end the program; only the close box does. While a call shows they act on
    // it, as in the call window.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F7:
            if (m_callKeys) {
                m_callKeys(event->key());
            }
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CViewDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        UpdateTitle();
    }
    // Restoring from the caption or the system menu puts the window back over the work area.
    if (event->type() == QEvent::WindowStateChange && isVisible() &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void CViewDlg::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The window cannot be moved: it goes back onto the work area once the move has settled.
    if (isVisible() && !isMinimized() && !m_fitPending) {
        m_fitPending = true;
        QTimer::singleShot(0, this, [this] {
            m_fitPending = false;
            FitToWorkArea();
        });
    }
}

void CViewDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The window manager settles the maximised size after the window is shown: the tiles follow
    // it, so the grid always fills the client area it really has. Tiles without a device stay
    // shrunk, as the refill leaves them: the grid beneath them shows, and any line drawn on it.
    LayoutChannels();
    for (ViewChannel& channel : m_channels) {
        if (channel.label[0] == 0 && channel.tile != nullptr) {
            channel.tile->setGeometry(0, 0, 1, 1);
        }
    }
    update();
}

}  // namespace tovan
