// Renders the picture sources (SVG) to the PNG files the console loads, each at the size its
// source declares, or square at --size=N (the menu icons). --scale=N renders the set for screens
// of N device pixels to the pixel: N times the size, named <name>@Nx.png, which the windows load
// in place of <name>.png there. Runs at build time without a display.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int first = 1;
    int side = 0;
    int scale = 1;
    if (argc > 1 && std::strncmp(argv[1], "--size=", 7) == 0) {
        side = std::atoi(argv[1] + 7);
        first = 2;
        if (side <= 0 || side > 4096) {
            first = argc;  // refused below
        }
    } else if (argc > 1 && std::strncmp(argv[1], "--scale=", 8) == 0) {
        scale = std::atoi(argv[1] + 8);
        first = 2;
        if (scale < 2 || scale > 4) {
            first = argc;
        }
    }
    if (argc < first + 2) {
        std::fprintf(stderr,
                     "usage: render-pictures [--size=N | --scale=N] OUTPUT_DIR SOURCE.svg...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[first]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "render-pictures: cannot make %s\n", argv[first]);
        return 1;
    }
    int failures = 0;
    for (int i = first + 1; i < argc; ++i) {
        const QString source = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer renderer(source);
        const QSize size = side > 0 ? QSize(side, side) : renderer.defaultSize() * scale;
        if (!renderer.isValid() || size.isEmpty()) {
            std::fprintf(stderr, "render-pictures: %s is not a usable picture\n", argv[i]);
            ++failures;
            continue;
        }
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString suffix = scale > 1 ? QStringLiteral("@%1x.png").arg(scale) : ".png";
        const QString target = out.filePath(QFileInfo(source).completeBaseName() + suffix);
        if (!image.save(target, "PNG")) {
            std::fprintf(stderr, "render-pictures: cannot write %s\n", qPrintable(target));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
