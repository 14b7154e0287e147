// CShowVideoWnd: one tile of the main window, a native child window its player draws into. A
// stream that fails (its server went, the connection broke) is opened again at once and then
// with a growing pause, so a picture is back within a second of the server's return; silent
// stalls are the main window's watchdog's. Threads: the window thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "stream_player.h"

namespace tovan {

class CShowVideoWnd : public QWidget {
    Q_OBJECT

public:
    // The tile's location buffer holds 255 bytes of UTF-8.
    static constexpr size_t kLocationBytes = 256;

    CShowVideoWnd(std::unique_ptr<StreamPlayer> player, QWidget* parent);
    ~CShowVideoWnd() override;

    // Plays the url, or "rtsp://<IP>/live/ch00" when it is empty; replaces what played.
    void StartChannel();
    void StopChannel();
    bool IsPlaying() const { return m_playing; }
    // Whole seconds of pictures shown.
    int PlaySeconds() const;
    // Watchdog ticks without progress after which this stream counts as stalled, by its pace.
    unsigned StallTicks() const;

    std::u16string IP;
    std::u16string url;

    // What the tile shows while no picture comes: "No Video" for a channel with a device.
    void SetIdleText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    static constexpr int kCheckMs = 100;
    static constexpr int kFirstRetryMs = 250;
    // A server that comes back is seen within half a second; a refused connection costs the
    // device next to nothing, so a tile may ask that often.
    static constexpr int kLongestRetryMs = 500;

    void CheckStream();

    std::unique_ptr<StreamPlayer> m_player;
    bool m_playing = false;
    QString m_idleText;
    QTimer m_check;  // while playing: has the stream failed?
    QTimer m_retry;  // single shot: open the failed stream again
    int m_retryMs = kFirstRetryMs;
    int64_t m_lastShownMs = 0;
};

}  // namespace tovan
