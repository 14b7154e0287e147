// CIpAddressCtrl: an IPv4 address typed into four octet boxes, as the Windows control does it:
// '.' or a third digit moves on, Backspace and the arrows cross between boxes, a box holds 0-255.
// Blank boxes read as 0, so an untouched field reads 0. Threads: the window thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

namespace tovan {

class CIpAddressCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    // Host order, first octet in the highest byte. 0 blanks every box.
    uint32_t Address() const;
    void SetAddress(uint32_t address);
    bool IsBlank() const;
    QLineEdit* Octet(int index) const { return m_octets[static_cast<size_t>(index)]; }

    // Dotted text to a host-order number; anything else, and the broadcast address, gives 0.
    static uint32_t ParseAddress(const QString& text);
    static QString FormatAddress(uint32_t address);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnOctetEdited(int index);
    void MoveTo(int index, bool toEnd);
    int IndexOf(QObject* object) const;

    std::array<QLineEdit*, 4> m_octets{};
};

}  // namespace tovan
