/*
 * Draws the program's SVG icons into pixmaps. SourceOf maps each icon to its built-in resource
 * path, and Render rasterises that source onto a transparent pixmap at a requested size, or the
 * SVG's own size, for a given device pixel ratio. The icon resource is registered once, before the
 * first render.
 */
#include "icons.h"

#include <QPainter>
#include <QSvgRenderer>

// The icons live in a static library: their resource must be registered by hand.
static void RegisterIconResources() {
    // A function-local static is initialised once, even when several threads render at the same
    // time, so the resource is registered exactly once.
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace tovan {

namespace {

QPixmap Render(const QString& source, QSize size, qreal ratio = 1.0) {
    RegisterIconResources();
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        return {};
    }
    if (!size.isValid()) {
        size = renderer.defaultSize();
    }
    // For a 25 by 25 icon at ratio 2, the pixmap has 50 by 50 device pixels but reports 25 by 25
    // logical pixels, so the SVG is drawn into the logical rectangle.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QString SourceOf(ProgramIcon icon) {
    switch (icon) {
        case ProgramIcon::kApp:
            return QStringLiteral(":/icons/app.svg");
        case ProgramIcon::kCall:
            return QStringLiteral(":/icons/call.svg");
        case ProgramIcon::kDoor:
            return QStringLiteral(":/icons/door.svg");
        case ProgramIcon::kView:
            return QStringLiteral(":/icons/view.svg");
    }
    return {};
}

}  // namespace

QPixmap LoadProgramIcon(ProgramIcon icon, qreal devicePixelRatio) {
    return Render(SourceOf(icon), QSize(), devicePixelRatio > 1.0 ? devicePixelRatio : 1.0);
}

QIcon AppWindowIcon() {
    QIcon icon;
    // Each pixmap is a square, so the window system can pick the size nearest its need.
    for (int side : {16, 32, 48, 256}) {
        icon.addPixmap(Render(SourceOf(ProgramIcon::kApp), QSize(side, side)));
    }
    return icon;
}

}  // namespace tovan
