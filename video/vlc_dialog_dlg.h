// CVlcDialogDlg: one device's live picture alone in a window of its own. Several can be open at
// once beside the main window; each owns its player, so closing one ends only its stream.
// Threads: the window thread only.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "stream_player.h"

namespace tovan {

class CVlcDialogDlg : public QDialog {
    Q_OBJECT

public:
    // The viewer buffer holds 1023 bytes of UTF-8.
    static constexpr size_t kLocationBytes = 1024;

    explicit CVlcDialogDlg(QWidget* parent = nullptr,
                           std::unique_ptr<StreamPlayer> player = nullptr);
    ~CVlcDialogDlg() override;

    std::u16string location;
    int maximised = 0;

    // Shows the window (maximised when asked) and starts its stream; it closes itself and is
    // deleted when the operator closes it.
    static CVlcDialogDlg* Open(const std::u16string& location, bool maximised,
                               QWidget* parent = nullptr);

    void OnInitDialog();
    QWidget* VideoArea() const { return m_videoArea; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<StreamPlayer> m_player;
    QWidget* m_videoArea;
    bool m_initialised = false;
};

}  // namespace tovan
