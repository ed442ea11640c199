// SPDX-License-Identifier: MIT
#pragma once
// The screenshot's frame, asked for by the monitor thread and drawn by the
// main thread, which alone draws the widgets. The request goes through a
// pipe that the event loop polls beside the X connection; the frame comes
// back under a mutex. The monitor makes no X call.

#include <cstdint>
#include <string>
#include <vector>

struct FrameImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // red, green, blue; rows top to bottom
    std::string error;              // why there is no frame; empty with one
};

enum class FrameWait { ready, pending, refused };

// Makes the pipe; before the monitor thread starts.
void open_frame_requests();

// The pipe the event loop polls; -1 without one.
int frame_request_fd();

// Monitor thread: asks for one frame.
void ask_for_frame();

// Monitor thread: waits up to timeout_ms for the frame asked for. Refused
// once the window closes: no frame comes after that.
FrameWait wait_for_frame(FrameImage& frame, int timeout_ms);

// Main thread, when the pipe is readable: draws the frame asked for into a
// pixmap and hands its pixels over.
void serve_frame_request();

// Main thread, before the display closes.
void refuse_frame_requests();
