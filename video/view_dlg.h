// The main window: a toolbar (Setting, the four layout buttons, History with its missed-call
// badge) over 1, 4, 9 or 16 live tiles of the devices marked for viewing. It runs modally for the
// whole life of the program and brings the system up from its initialisation. A watchdog restarts
// tiles whose stream stalls.
// Threads: the window thread only.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "stream_player.h"
#include "view_channel.h"

namespace Ui {
class CViewDlg;
}

namespace tovan {

class CImgButton;
class CMissedBadge;

class CViewDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kToolbarHeight = 50;
    static constexpr unsigned kMaxChannels = 16;
    static constexpr unsigned kDefaultViewCount = 4;
    static constexpr int kMissedCallsMs = 2000;

    // Players come from the factory (CVlcPlayer when none is given).
    explicit CViewDlg(QWidget* parent = nullptr, StreamPlayerFactory players = nullptr);
    ~CViewDlg() override;

    // Initialises the window (starting the system on the way), then runs it modally.
    int DoModal();

    // The parts of the initialisation after the system is up: the stored layout, the 16 tiles,
    // layout and assignment, the watchdog.
    void InitTiles();
    void LayoutChannels();
    void FillChannels();
    // What every change of the devices shown goes through, made here or at another desk: the
    // tiles placed, filled, and the streams of emptied ones stopped a moment later.
    void ShowStoredDevices();
    // One look at the store's device generation: the tiles follow it when it moved.
    void FollowStore();
    void OnLayoutButton(unsigned count);
    // One watchdog tick.
    void OnWatchdog();
    // The clean-up 50 ms after a change of assignment.
    void OnCleanUp();
    // Reads the missed calls not yet seen into the badge and, while minimised, the title.
    void RefreshMissedCalls();
    // The title without the missed calls: "Merlix Tovan V<version>".
    static QString PlainTitle();

    // Whether a call rings or is talked now; closing the window then asks first. The program
    // installs it: this window knows nothing of calls. Without it the window closes at once.
    void SetCallInProgress(std::function<bool()> callInProgress);
    // What closing asks while a call is on; Yes ends the call and the program.
    static QString EndCallQuestion();
    // A lasting state the operator must see beside the tiles ("Calls are off: …"), asked every
    // two seconds; empty while there is none. The program installs it.
    void SetNotice(std::function<QString()> notice);
    // The desk's duty at the site's SIP server: the toggle and the registration's state, shown
    // only when state gives a text.
    struct Duty {
        std::function<QString()> state;
        std::function<bool()> onDuty;
        std::function<void(bool)> setOnDuty;
    };
    void SetDuty(Duty duty);
    QString ShownNotice() const;
    // Keys of the call that the main window passes on (Enter, Esc); true when one was used.
    void SetCallKeys(std::function<bool(int key)> callKeys);

    // The title of a tile as it is drawn: ending in "…" when it is wider than its strip.
    QString ShownLabel(unsigned index) const;
    // The tip for a point of the client area: an action icon's name, or a cut title in full.
    QString ToolTipAt(const QPoint& at) const;
    // The line on an empty grid (no tile has a device) that tells a new operator what to do;
    // empty while some tile has a device.
    QString ShownHint() const;
    static QString FirstRunHint();

    unsigned ViewCount() const { return m_viewCount; }
    const ViewChannel& Channel(unsigned index) const { return m_channels[index]; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    void SkinToolbar();
    void FitToWorkArea();
    void OnSetting();
    void OnHistory();
    void UpdateTitle();
    void RefreshNotice();
    void UpdateModeButtons();
    CImgButton* LayoutButtonFor(unsigned count) const;
    void StartAssigned(ViewChannel& channel);
    void EmptyChannel(ViewChannel& channel);
    // Where the first-run line is drawn and in what font: the shared label font, made smaller
    // only as far as the line needs to stay whole across the grid.
    void PlaceHint(QFont* font, QRect* box) const;
    void DrawHint(QPainter& painter) const;
    void LoadTileIcons();
    // Asks whether to end the call and close: the question's result, or a result of its own
    // when the call ended before the operator answered.
    int AskToEndCall();

    std::unique_ptr<Ui::CViewDlg> m_ui;
    StreamPlayerFactory m_players;
    unsigned m_viewCount = kDefaultViewCount;
    std::array<ViewChannel, kMaxChannels> m_channels{};
    QBasicTimer m_cleanUp;   // timer 1
    QBasicTimer m_watchdog;  // timer 2
    QBasicTimer m_missedCallsTimer;
    QBasicTimer m_storeWatch;
    uint64_t m_storeGeneration = 0;  // of the store the channels were last filled from
    CMissedBadge* m_missedBadge = nullptr;
    int m_missedCalls = 0;
    bool m_fitPending = false;
    std::function<bool()> m_callInProgress;
    std::function<QString()> m_notice;
    Duty m_duty;
    std::function<bool(int key)> m_callKeys;
    bool m_askingToClose = false;
    // The tile icons, drawn for the pixel ratio of the screen the window is on.
    qreal m_iconRatio = 0;
    QPixmap m_callIcon;
    QPixmap m_doorIcon;
    QPixmap m_viewIcon;
};

// A stored layout as the window uses it: missing or 0 gives four tiles; more than 16 gives 16;
// a negative number gives four.
unsigned UsableViewCount(int stored);

}  // namespace tovan
