#include "ui/macos/SavePanelMessage.h"

#import <AppKit/AppKit.h>

namespace quillmere::macos {

void setOpenSavePanelMessage(const QString& message) {
    if (message.isEmpty()) {
        return;
    }
    NSString* text = message.toNSString();
    for (NSWindow* window in NSApp.windows) {
        if ([window isKindOfClass:[NSSavePanel class]]) {
            ((NSSavePanel*)window).message = text;
        }
    }
}

} // namespace quillmere::macos
