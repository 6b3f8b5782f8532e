#include "ui/macos/SavePanelMessage.h"

#import <AppKit/AppKit.h>

namespace quillmere::macos {

void configureOpenSavePanel(const QString& message, bool extensionHidden) {
    NSString* text = message.isEmpty() ? nil : message.toNSString();
    for (NSWindow* window in NSApp.windows) {
        if ([window isKindOfClass:[NSSavePanel class]]) {
            NSSavePanel* panel = (NSSavePanel*)window;
            if (text) {
                panel.message = text;
            }
            panel.extensionHidden = extensionHidden ? YES : NO;
        }
    }
}

} // namespace quillmere::macos
