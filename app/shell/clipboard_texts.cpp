/*
 * Turns a fault into its fixed sentence through a switch without a default label, so a compiler
 * that warns about unhandled enumerators can point out a newly added one.
 */
#include "app/shell/clipboard_texts.h"

namespace veilmark::shell {

std::string clipboard_fault_text(ClipboardFault fault) {
    switch (fault) {
        case ClipboardFault::Refused:
            return "The native clipboard is not accessible due to being held by another party.";
        case ClipboardFault::NotConvertible:
            return "The image or the text that was about the be transferred to/from the "
                   "clipboard could not be converted to the appropriate format.";
        case ClipboardFault::ServingStopped:
            return "Unknown error while interacting with the clipboard: The clipboard's serving "
                   "thread seems to have stopped. Log messages may reveal the cause.";
    }
    // Reached when the value matches no enumerator, such as one cast from an integer.
    return "Unknown error while interacting with the clipboard: unknown fault";
}

}  // namespace veilmark::shell
