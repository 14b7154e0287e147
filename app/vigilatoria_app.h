// The application object: prepares the platform and runs the main window modally for the whole
// run. Window thread only.
#pragma once

namespace tovan {

class CVigilatoriaApp {
public:
    // Runs the main window; returns false in every case, as there is no loop after it.
    bool InitInstance();
};

}  // namespace tovan
