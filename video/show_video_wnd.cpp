#include "show_video_wnd.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "log.h"
#include "picture_clock.h"
#include "shared_drawing.h"
#include "stream_location.h"
#include "text.h"
#include "vlc_player.h"

namespace tovan {

CShowVideoWnd::CShowVideoWnd(std::unique_ptr<StreamPlayer> player, QWidget* parent)
    : QWidget(parent), m_player(std::move(player)) {
    m_check.setInterval(kCheckMs);
    connect(&m_check, &QTimer::timeout, this, &CShowVideoWnd::CheckStream);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_retryMs = std::min(m_retryMs * 2, kLongestRetryMs);
        StartChannel();
    });
    // The player draws into the tile's own X window; Qt must not paint over its pictures.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

CShowVideoWnd::~CShowVideoWnd() {
    StopChannel();
}

void CShowVideoWnd::StartChannel() {
    const std::string location = ToUtf8(url.empty() ? LiveLocation(IP) : url);
    if (location.size() >= kLocationBytes) {
        LogWarn("%s: a location of %zu bytes is too long to play: %s", "CShowVideoWnd",
                location.size(), CVlcPlayer::Masked(location).substr(0, 80).c_str());
        // The last device's picture must not go on under this one's label: "No Video" instead.
        StopChannel();
        return;
    }
    m_player->SetWindow(static_cast<uintptr_t>(winId()));
    m_player->Open(location.c_str());
    m_player->Play();
    m_playing = true;
    m_lastShownMs = 0;
    m_check.start();
}

void CShowVideoWnd::StopChannel() {
    if (!m_playing) {
        return;
    }
    m_player->Stop();
    m_playing = false;
    m_check.stop();
    m_retry.stop();
    m_retryMs = kFirstRetryMs;
    update();
}

void CShowVideoWnd::CheckStream() {
    const int64_t shown = m_player->GetTime();
    if (shown != m_lastShownMs) {
        m_lastShownMs = shown;
        m_retryMs = kFirstRetryMs;  // it plays: the next failure is retried at once again
    }
    if (m_player->HasFailed() && !m_retry.isActive()) {
        if (m_retryMs == kFirstRetryMs) {  // once per outage, not once per attempt
            LogInfo("%s: the stream of %s failed; opening it again.", "CShowVideoWnd",
                    ToUtf8(IP).c_str());
        }
        m_retry.start(m_retryMs);
    }
}

int CShowVideoWnd::PlaySeconds() const {
    return static_cast<int>(m_player->GetTime() / 1000);
}

unsigned CShowVideoWnd::StallTicks() const {
    return StallTicksForPace(m_player->PictureGapMs());
}

void CShowVideoWnd::SetIdleText(const QString& text) {
    if (text != m_idleText) {
        m_idleText = text;
        update();
    }
}

void CShowVideoWnd::paintEvent(QPaintEvent*) {
    if (m_playing && m_player->GetTime() > 0) {
        m_player->Expose();
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_idleText.isEmpty()) {
        painter.setPen(Qt::white);
        painter.setFont(SharedFont18());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_idleText);
    }
}

void CShowVideoWnd::mousePressEvent(QMouseEvent* event) {
    // A click on the picture does nothing; only the title strip's icons act.
    event->accept();
}

}  // namespace tovan
