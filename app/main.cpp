// Merlix Tovan: the console for the intercom devices of one site.
#include <QApplication>

#include <cstdlib>
#include <cstring>

#include "process.h"
#include "store_copy_command.h"
#include "store_upgrade_command.h"
#include "tile_icons_accessible.h"
#include "vigilatoria_app.h"

int main(int argc, char** argv) {
    // Moving this desk onto the site's shared store: no window, just the copy.
    if (argc == 2 && std::strcmp(argv[1], "--copy-to-shared-store") == 0) {
        return tovan::CopyToSharedStore();
    }
    // The site's administrator, as the owner of the shared tables: no window, just the upgrade.
    if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--upgrade-shared-store") == 0) {
        return tovan::UpgradeSharedStore(argc == 3 ? argv[2] : nullptr);
    }
    tovan::KeepFreedMemoryForReuse();
    // Video is drawn into native X windows; a test may still choose another platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Merlix Tovan"));
    tovan::InstallTileIconsAccessible();
    tovan::CVigilatoriaApp app;
    app.InitInstance();
    return EXIT_SUCCESS;
}
