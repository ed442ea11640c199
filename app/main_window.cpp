#include "app/main_window.h"

#include <cstdio>

// Until the window exists, a display that opens must not look like a run.
int run_main_window(Display*) {
    std::fputs("iotally: the window is not built yet; use the console (unset DISPLAY)\n", stderr);
    return 1;
}
