#include "screen_picture.h"

#include <QFileInfo>

namespace tovan {

QImage LoadScreenPicture(const QString& path, qreal devicePixelRatio) {
    // No path, no reading: an empty name only makes Qt complain on standard error.
    if (path.isEmpty()) {
        return QImage();
    }
    static const QString kPng = QStringLiteral(".png");
    if (devicePixelRatio > 1.0 && path.endsWith(kPng, Qt::CaseInsensitive)) {
        const QString sharp = path.left(path.size() - kPng.size()) + QStringLiteral("@2x.png");
        if (QFileInfo::exists(sharp)) {
            QImage picture(sharp);
            if (!picture.isNull()) {
                picture.setDevicePixelRatio(2.0);
                return picture;
            }
        }
    }
    return QImage(path);
}

QSize LogicalSize(const QImage& picture) {
    return picture.deviceIndependentSize().toSize();
}

}  // namespace tovan
