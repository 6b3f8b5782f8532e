// Choosing where the export goes: the save panel, a fresh name where nothing
// exists yet, and the location check whose warnings the destination screen lists.
#include "model/ExportModel.h"

#include "tools/LocationChecks.h"

#include "core/ASCIICase.h"
#include "core/UnicodeText.h"
#include "model/ModelTasks.h"
#include "tools/PlatformServices.h"
#include "tools/ToolServices.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <memory>

namespace quillmere {

namespace {

constexpr const char* dateStampPattern = "yyyy-MM-dd HHmm";

// True when something (a file, a folder, or a link, even a dangling one) is at
// the path. The link itself counts: creating through it would land elsewhere.
bool somethingAt(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isDecimalDigit(char32_t codePoint) {
    return UnicodeText::generalCategory(codePoint) == UnicodeText::GeneralCategory::decimalDigitNumber;
}

// The byte offset where a date stamp "dddd-dd-dd", optionally followed by
// " dddd", ends the text (\d being any decimal digit), or npos. The longer form
// starts further left, so it is the first match when both fit.
std::size_t dateSuffixStart(std::string_view text) {
    struct Unit {
        char32_t codePoint;
        std::size_t offset;
    };
    std::vector<Unit> units;
    for (std::size_t offset = 0; offset < text.size();) {
        auto decoded = UnicodeText::decode(text, offset);
        units.push_back({decoded.codePoint, offset});
        offset += decoded.length;
    }
    auto matches = [&](std::string_view shape) {
        if (units.size() < shape.size()) {
            return false;
        }
        std::size_t first = units.size() - shape.size();
        for (std::size_t i = 0; i < shape.size(); ++i) {
            char32_t c = units[first + i].codePoint;
            bool ok = shape[i] == 'd' ? isDecimalDigit(c) : c == static_cast<char32_t>(shape[i]);
            if (!ok) {
                return false;
            }
        }
        return true;
    };
    for (std::string_view shape : {std::string_view("dddd-dd-dd dddd"), std::string_view("dddd-dd-dd")}) {
        if (matches(shape)) {
            return units[units.size() - shape.size()].offset;
        }
    }
    return std::string_view::npos;
}

bool endsWithExtension(std::string_view name, std::string_view extension) {
    if (name.size() <= extension.size() || name[name.size() - extension.size() - 1] != '.') {
        return false;
    }
    std::string_view tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (toASCIILower(tail[i]) != toASCIILower(extension[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string ExportModel::dateStamp(std::chrono::system_clock::time_point date) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(dateStampPattern), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        return {};
    }
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(static_cast<UDate>(milliseconds), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string ExportModel::defaultExportName() const {
    std::string name = std::string(defaultExportNamePrefix) + dateStamp(now());
    if (destination_ == Destination::encryptedImage) {
        name += '.';
        name += imageExtension;
    }
    return name;
}

std::filesystem::path ExportModel::freshLocation(const std::filesystem::path& url) const {
    if (!somethingAt(url)) {
        return url;
    }
    const std::filesystem::path parent = url.parent_path();
    const std::string last = url.filename().string();
    std::string extension;
    std::string base = last;
    if (auto dot = last.rfind('.'); dot != std::string::npos) {
        extension = last.substr(dot + 1);
        base = last.substr(0, dot);
    }
    const std::string stamp = dateStamp(now());
    if (base.find(stamp) == std::string::npos) {
        if (auto start = dateSuffixStart(base); start != std::string_view::npos) {
            base = base.substr(0, start) + stamp;
        } else {
            base += ' ';
            base += stamp;
        }
    }
    auto candidateFor = [&](std::string_view stem) {
        std::string name(stem);
        if (!extension.empty()) {
            name += '.';
            name += extension;
        }
        return parent / name;
    };
    std::filesystem::path candidate = candidateFor(base);
    for (std::int64_t counter = 2; somethingAt(candidate); ++counter) {
        candidate = candidateFor(base + ' ' + std::to_string(counter));
    }
    return candidate;
}

void ExportModel::chooseLocation(QObject* window) {
    if (!savePanel_) {
        return;
    }
    std::filesystem::path start;
    if (lastDirectory_) {
        start = *lastDirectory_;
    } else if (tools_.platform) {
        start = tools_.platform->desktopDirectory().value_or(tools_.platform->homeDirectory());
    }

    SavePanelRequest request;
    request.prompt = "Choose";
    request.directory = start;
    request.canCreateDirectories = true;
    request.extensionHidden = false;
    if (destination_ == Destination::folder) {
        request.title = "Create the Export Folder";
        request.message = "Quillmere creates a new folder with this name and puts the exported notes inside.";
    } else {
        request.title = "Save the Encrypted Disk Image";
        request.message = "Quillmere creates a new encrypted disk image here and puts the exported notes inside.";
        request.allowedExtension = std::string(imageExtension);
    }
    // Never propose a name that is taken.
    request.proposedName = freshLocation(start / defaultExportName()).filename().string();

    std::shared_ptr<bool> alive = alive_;
    QPointer<ExportModel> self(this);
    savePanel_->present(request, window, [alive, self](std::optional<std::filesystem::path> chosen) {
        if (*alive && self && chosen) {
            self->useLocation(*chosen);
        }
    });
}

void ExportModel::useLocation(const std::filesystem::path& url) {
    setErrorMessage(std::nullopt);
    setLastDirectory(url.parent_path());
    std::filesystem::path chosen = url;
    // The disk-image tool adds the extension to a name without it, so the
    // image would not be where the run looks for it.
    if (destination_ == Destination::encryptedImage && !endsWithExtension(chosen.filename().string(), imageExtension)) {
        chosen += ".";
        chosen += std::string(imageExtension);
    }
    // A place where nothing can be made is refused now, not at Extract.
    if (const auto problem = placeProblem(chosen.parent_path())) {
        setLocation(std::nullopt);
        setWarnings({});
        ++locationCheckToken_;
        setErrorMessage(*problem);
        return;
    }
    setLocation(freshLocation(chosen));

    const std::uint64_t token = ++locationCheckToken_;
    if (tools_.location) {
        checkLocation(*location_, destination_ == Destination::encryptedImage, token);
    }
}

QCoro::Task<void> ExportModel::checkLocation(std::filesystem::path location, bool isImage, std::uint64_t token) {
    TaskCounter task(*this);
    std::shared_ptr<LocationService> service = tools_.location;
    std::vector<std::string> warnings;
    try {
        warnings = co_await service->locationWarnings(location.string(), isImage);
    } catch (...) {
        // The checks never fail; if one does anyway, it gives no warning.
        warnings.clear();
    }
    if (!task.alive() || token != locationCheckToken_ || location_ != location) {
        co_return;
    }
    setWarnings(std::move(warnings));
}

} // namespace quillmere
