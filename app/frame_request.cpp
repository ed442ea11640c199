// SPDX-License-Identifier: MIT
#include "app/frame_request.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/repaint.h"
#include "app/window_state.h"
#include "toolkit/draw/screenshot.h"

namespace {

// Set before the monitor thread starts, then only read.
int request_read = -1;
int request_write = -1;
// Kept for ask_for_frame, which reports it when a frame is wanted.
std::string pipe_error;

std::mutex frame_mutex;
std::condition_variable frame_done;
// Guarded by frame_mutex.
bool asked = false;
bool answered = false;
bool refused = false;
FrameImage answer;

FrameImage draw_frame() {
    FrameImage frame;
    Display* display = window_state.display;
    const Pixmap pixmap = draw_frame_pixmap(frame.width, frame.height);
    if (pixmap == 0) {
        frame.error = "cannot draw the window into a pixmap";
        return frame;
    }
    // Pixels are dropped on failure, so a partly read picture never travels with an error.
    if (!read_drawable_rgb(display, pixmap, frame.width, frame.height, frame.rgb, frame.error)) frame.rgb.clear();
    XFreePixmap(display, pixmap);
    return frame;
}

}  // namespace

void open_frame_requests() {
    int ends[2];
    // Non-blocking at both ends: the draining loop must stop on an empty pipe, and a request must
    // not hang on a full one.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_error = std::strerror(errno);
        return;
    }
    request_read = ends[0];
    request_write = ends[1];
}

int frame_request_fd() { return request_read; }

// The flags are set before the byte is written, so the woken event loop finds the request in
// place.
void ask_for_frame() {
    std::lock_guard<std::mutex> lock(frame_mutex);
    asked = true;
    answered = false;
    if (request_write == -1) {
        // Without the pipe the event loop cannot be woken for it.
        answer = FrameImage{};
        answer.error = "cannot ask the window for its frame: " + pipe_error;
        answered = true;
        return;
    }
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = write(request_write, &byte, 1);
}

// After pending the request still stands, and the caller may wait again without asking anew.
// Taking an answer clears the flags for the next request.
FrameWait wait_for_frame(FrameImage& frame, int timeout_ms) {
    std::unique_lock<std::mutex> lock(frame_mutex);
    frame_done.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return answered || refused; });
    // A frame drawn before the window closed is still the window's.
    if (answered) {
        frame = std::move(answer);
        answer = FrameImage{};
        asked = answered = false;
        return FrameWait::ready;
    }
    return refused ? FrameWait::refused : FrameWait::pending;
}

void serve_frame_request() {
    char bytes[64];
    // Drained before the flags are read: a byte written later stays in the pipe and wakes the loop
    // again.
    while (read(request_read, bytes, sizeof bytes) > 0) {
    }
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        // A wake-up can be left over from a request that is already settled.
        if (!asked || answered || refused) return;
    }
    // Drawn without the lock, so a waiting thread can still time out on schedule.
    FrameImage frame = draw_frame();
    std::lock_guard<std::mutex> lock(frame_mutex);
    answer = std::move(frame);
    answered = true;
    frame_done.notify_all();
}

// Lasting: refused is not reset, so later waits return at once.
void refuse_frame_requests() {
    std::lock_guard<std::mutex> lock(frame_mutex);
    refused = true;
    frame_done.notify_all();
}
