#include "vlc_dialog_dlg.h"

#include <QKeyEvent>

#include "icons.h"
#include "log.h"
#include "screen_fit.h"
#include "shared_drawing.h"
#include "text.h"
#include "vlc_player.h"

namespace tovan {

namespace {

// The template: 663 by 342 dialog units.
const QSize kTemplateSize(995, 556);

}  // namespace

CVlcDialogDlg::CVlcDialogDlg(QWidget* parent, std::unique_ptr<StreamPlayer> player)
    : QDialog(parent),
      m_player(player ? std::move(player) : std::make_unique<CVlcPlayer>()),
      m_videoArea(new QWidget(this)) {
    setWindowTitle(QStringLiteral("View"));
    setWindowIcon(AppWindowIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(kTemplateSize);
    m_videoArea->setObjectName(QStringLiteral("videoArea"));  // 1137
    m_videoArea->setAttribute(Qt::WA_NativeWindow);
    m_videoArea->setAutoFillBackground(true);
    QPalette palette = m_videoArea->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_videoArea->setPalette(palette);
    m_videoArea->setGeometry(rect());
    QPalette own = this->palette();
    own.setBrush(QPalette::Window, BackgroundBrush());
    setPalette(own);
}

CVlcDialogDlg::~CVlcDialogDlg() = default;

CVlcDialogDlg* CVlcDialogDlg::Open(const std::u16string& location, bool maximised,
                                   QWidget* parent) {
    auto* viewer = new CVlcDialogDlg(parent);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->location = location;
    viewer->maximised = maximised ? 1 : 0;
    viewer->OnInitDialog();
    return viewer;
}

void CVlcDialogDlg::OnInitDialog() {
    if (maximised != 0) {
        showMaximized();
    } else {
        // At its own size where the screen has room for it, smaller where it has not.
        ScrollToFit(this);
        show();
    }
    m_player->SetWindow(static_cast<uintptr_t>(m_videoArea->winId()));
    m_initialised = true;
    const std::string text = ToUtf8(location);
    if (text.size() >= kLocationBytes) {
        LogWarn("%s: a location of %zu bytes is too long to play.", "CVlcDialogDlg", text.size());
    } else {
        m_player->Open(text.c_str());
        m_player->Play();
    }
    m_videoArea->setGeometry(rect());
}

void CVlcDialogDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The picture covers the whole window at every size: the window manager maximises after
    // the window is shown, and a margin kept then would stay an empty band under the picture.
    if (m_initialised) {
        m_videoArea->setGeometry(rect());
    }
    update();
}

void CVlcDialogDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();  // Enter never closes the viewer; Escape does
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tovan
