#pragma once
// What the desktop clipboard can answer when an image is offered or read, as the page is told
// it: each fault in the clipboard service's own words for its kind of failure.

#include <cstdint>
#include <string>

namespace veilmark::shell {

enum class ClipboardFault : std::uint8_t {
    // The display server did not let us own the clipboard.
    Refused,
    // The image cannot be made into a PNG the clipboard can carry (too large for one selection,
    // or no image at all).
    NotConvertible,
    // The GTK thread that serves the clipboard no longer runs: the application is closing.
    ServingStopped,
};

std::string clipboard_fault_text(ClipboardFault fault);

}  // namespace veilmark::shell
