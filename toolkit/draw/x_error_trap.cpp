// SPDX-License-Identifier: MIT
#include "toolkit/draw/x_error_trap.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

XErrorHandler previous_handler = nullptr;

// Armed traps, innermost last. Guarded because traps of two displays may be
// armed from two threads; each entry is touched only under its display lock.
// Never destroyed: the handler may run while the process exits.
std::mutex& traps_mutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::vector<XErrorTrap*>& armed_traps() {
    static auto* traps = new std::vector<XErrorTrap*>();
    return *traps;
}

// Serials wrap around; the difference tells which one came first.
bool serial_at_or_after(unsigned long serial, unsigned long start) {
    return static_cast<long>(serial - start) >= 0;
}

XErrorTrap* matching_trap(Display* display, unsigned long serial) {
    std::lock_guard<std::mutex> lock(traps_mutex());
    auto& traps = armed_traps();
    for (auto it = traps.rbegin(); it != traps.rend(); ++it) {
        if ((*it)->display == display && serial_at_or_after(serial, (*it)->first_serial)) {
            return *it;
        }
    }
    return nullptr;
}

int trap_handler(Display* display, XErrorEvent* event) {
    XErrorTrap* trap = matching_trap(display, event->serial);
    if (trap == nullptr) {
        return previous_handler != nullptr ? previous_handler(display, event) : 0;
    }
    if (!trap->caught) {
        trap->caught = true;
        trap->error_code = event->error_code;
        trap->request_code = event->request_code;
    }
    return 0;
}

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] { previous_handler = XSetErrorHandler(trap_handler); });
}

}  // namespace

void x_error_trap_begin(XErrorTrap& trap, Display* display) {
    install_handler_once();
    XLockDisplay(display);
    trap.display = display;
    trap.first_serial = NextRequest(display);
    trap.caught = false;
    trap.error_code = 0;
    trap.request_code = 0;
    std::lock_guard<std::mutex> lock(traps_mutex());
    armed_traps().push_back(&trap);
}

bool x_error_trap_end(XErrorTrap& trap) {
    Display* display = trap.display;
    // A request with a reply has had its answer already; only requests
    // without one need the round trip.
    if (!serial_at_or_after(LastKnownRequestProcessed(display), NextRequest(display) - 1)) {
        XSync(display, False);
    }
    {
        std::lock_guard<std::mutex> lock(traps_mutex());
        auto& traps = armed_traps();
        traps.erase(std::remove(traps.begin(), traps.end(), &trap), traps.end());
    }
    XUnlockDisplay(display);
    return trap.caught;
}

XImage* trapped_get_image(Display* display, Drawable drawable, int x, int y, int width, int height) {
    XErrorTrap trap;
    x_error_trap_begin(trap, display);
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (x_error_trap_end(trap) && image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
    }
    return image;
}

bool trapped_window_attributes(Display* display, Window window, XWindowAttributes& attributes) {
    XErrorTrap trap;
    x_error_trap_begin(trap, display);
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    return !x_error_trap_end(trap) && ok != 0;
}
