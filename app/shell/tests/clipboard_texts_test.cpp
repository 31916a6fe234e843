// The desktop clipboard's faults reach the page in the clipboard service's words, exactly: the
// page shows them as they are.

#include "app/shell/clipboard_texts.h"

#include <gtest/gtest.h>

namespace veilmark::shell {
namespace {

TEST(ClipboardTexts, EachFaultInTheServicesWordsForItsKind) {
    struct Case {
        ClipboardFault fault;
        const char* text;
    };
    const Case kCases[] = {
        {ClipboardFault::Refused,
         "The native clipboard is not accessible due to being held by another party."},
        {ClipboardFault::NotConvertible,
         "The image or the text that was about the be transferred to/from the clipboard could "
         "not be converted to the appropriate format."},
        {ClipboardFault::ServingStopped,
         "Unknown error while interacting with the clipboard: The clipboard's serving thread "
         "seems to have stopped. Log messages may reveal the cause."},
    };
    for (const Case& c : kCases) EXPECT_EQ(clipboard_fault_text(c.fault), c.text);
}

}  // namespace
}  // namespace veilmark::shell
