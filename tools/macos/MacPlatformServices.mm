// PlatformServices on macOS: NSRunningApplication, NSWorkspace and NSURL
// resource values. Built with ARC, on Apple systems only.
#include "tools/PlatformServices.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QFuture>
#include <QFutureInterface>
#include <qcoro/qcorofuture.h>

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

namespace quillmere {

namespace {

NSString* toNSString(std::string_view text) {
    // nil for bytes that are not UTF-8.
    return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
}

std::string toString(NSString* text) {
    if (text == nil) {
        return {};
    }
    const char* utf8 = text.UTF8String;
    return utf8 != nullptr ? std::string(utf8) : std::string();
}

NSURL* fileURL(std::string_view path) {
    NSString* text = toNSString(path);
    return text != nil ? [NSURL fileURLWithPath:text] : nil;
}

class MacPlatformServices final : public PlatformServices {
public:
    bool isApplicationRunning(std::string_view bundleIdentifier) override {
        @autoreleasepool {
            NSString* identifier = toNSString(bundleIdentifier);
            if (identifier == nil) {
                return false;
            }
            NSArray<NSRunningApplication*>* running =
                [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier];
            // Running means launched to the end: an application still starting
            // up has not yet received its did-finish-launching notification,
            // and a script sent to it then fails as if it weren't open. These
            // values are refreshed as the main run loop turns, which it does
            // between the timed waits of the caller on the main thread.
            for (NSRunningApplication* application in running) {
                if (!application.terminated && application.finishedLaunching) {
                    return true;
                }
            }
            return false;
        }
    }

    std::optional<std::string> applicationLocation(std::string_view bundleIdentifier) override {
        @autoreleasepool {
            NSString* identifier = toNSString(bundleIdentifier);
            if (identifier == nil) {
                return std::nullopt;
            }
            NSURL* url = [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:identifier];
            if (url == nil || url.path == nil) {
                return std::nullopt;
            }
            return toString(url.path);
        }
    }

    QCoro::Task<bool> openApplicationInBackground(std::string applicationPath) override {
        // The completion handler runs on a queue of the system's; the future
        // hands its answer back to the awaiting thread.
        auto answer = std::make_shared<QFutureInterface<bool>>();
        answer->reportStarted();
        QFuture<bool> future = answer->future();
        @autoreleasepool {
            NSURL* url = fileURL(applicationPath);
            if (url == nil) {
                answer->reportResult(false);
                answer->reportFinished();
            } else {
                NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
                // Notes must not take the focus from this application.
                configuration.activates = NO;
                [[NSWorkspace sharedWorkspace]
                    openApplicationAtURL:url
                           configuration:configuration
                       completionHandler:^(NSRunningApplication* _Nullable application, NSError* _Nullable error) {
                         answer->reportResult(application != nil && error == nil);
                         answer->reportFinished();
                       }];
            }
        }
        co_return co_await future;
    }

    void revealFile(std::string_view path) override {
        @autoreleasepool {
            NSURL* url = fileURL(path);
            if (url != nil) {
                [[NSWorkspace sharedWorkspace] activateFileViewerSelectingURLs:@[ url ]];
            }
        }
    }

    bool openFile(std::string_view path) override {
        @autoreleasepool {
            NSURL* url = fileURL(path);
            return url != nil && [[NSWorkspace sharedWorkspace] openURL:url];
        }
    }

    bool openURL(std::string_view address) override {
        @autoreleasepool {
            NSString* text = toNSString(address);
            NSURL* url = text != nil ? [NSURL URLWithString:text] : nil;
            return url != nil && [[NSWorkspace sharedWorkspace] openURL:url];
        }
    }

    std::optional<bool> isUbiquitousItem(std::string_view directory) override {
        @autoreleasepool {
            NSURL* url = fileURL(directory);
            if (url == nil) {
                return std::nullopt;
            }
            NSNumber* value = nil;
            NSError* error = nil;
            if (![url getResourceValue:&value forKey:NSURLIsUbiquitousItemKey error:&error]) {
                return std::nullopt;
            }
            return value != nil && value.boolValue;
        }
    }

    std::string homeDirectory() override {
        @autoreleasepool {
            return toString([NSFileManager defaultManager].homeDirectoryForCurrentUser.path);
        }
    }

    std::optional<std::string> desktopDirectory() override {
        @autoreleasepool {
            NSArray<NSURL*>* urls = [[NSFileManager defaultManager] URLsForDirectory:NSDesktopDirectory
                                                                           inDomains:NSUserDomainMask];
            NSURL* first = urls.firstObject;
            if (first == nil || first.path == nil) {
                return std::nullopt;
            }
            return toString(first.path);
        }
    }

    std::string temporaryDirectory() override {
        @autoreleasepool {
            return toString(NSTemporaryDirectory());
        }
    }
};

} // namespace

std::unique_ptr<PlatformServices> makePlatformServices(std::string_view applicationDir, ToolSource source) {
    if (source == ToolSource::standins) {
        return makeStandinPlatformServices(applicationDir);
    }
    return std::make_unique<MacPlatformServices>();
}

} // namespace quillmere
