// Any bytes either decode to a ScanResult or give a one-line description. A
// decoded scan is built into plans (with and without Recently Deleted), whose
// shape must hold: parents before children, child names matching the
// children, safe and unique directory names, each folder and each note
// placed at most once.
#include "core/ExportPlan.h"
#include "core/ScanRecords.h"
#include "core/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string joinedPath(const std::vector<std::string>& path, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += path[i];
        text += '/';
    }
    return text;
}

void checkPlan(const quillmere::ScanResult& scan, bool includeRecentlyDeleted) {
    const quillmere::ExportPlan plan(scan, includeRecentlyDeleted);
    check(plan.accountCount == static_cast<std::int64_t>(scan.accounts.size()));
    std::size_t scanNotes = 0;
    for (const auto& account : scan.accounts) {
        for (const auto& folder : account.folders) {
            scanNotes += folder.notes.size();
        }
    }
    check(plan.noteCount() + plan.skippedNoteCount <= static_cast<std::int64_t>(scanNotes));

    std::unordered_set<std::string> placed;
    // Each folder's path, mapped to the child names it announced and the keys of the children met so far.
    std::unordered_map<std::string, std::size_t> folderByPath;
    std::unordered_map<std::string, std::unordered_set<std::string>> keysBelow;
    // A folder is planned once, whichever accounts list it.
    std::unordered_set<std::string> folderIds;
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
        const auto& folder = plan.folders[i];
        check(folderIds.insert(folder.id).second);
        check(folder.path.size() >= 2);
        for (const auto& name : folder.path) {
            check(!name.empty() && name.front() != '.' && name.front() != ' ');
            check(name.find('/') == std::string::npos && quillmere::UnicodeText::isValidUTF8(name));
        }
        const std::string parentPath = joinedPath(folder.path, folder.path.size() - 1);
        if (folder.path.size() > 2) {
            // The parent came first and announced this folder's name.
            const auto parent = folderByPath.find(parentPath);
            check(parent != folderByPath.end());
            const auto& names = plan.folders[parent->second].childNames;
            check(std::find(names.begin(), names.end(), folder.path.back()) != names.end());
        }
        check(keysBelow[parentPath].insert(quillmere::UnicodeText::comparisonKey(folder.path.back())).second);
        check(folderByPath.emplace(joinedPath(folder.path, folder.path.size()), i).second);
        for (const auto& note : folder.notes) {
            check(placed.insert(note.id).second);
        }
    }
    // Every announced child name belongs to a folder of the plan.
    for (const auto& folder : plan.folders) {
        for (const auto& name : folder.childNames) {
            check(folderByPath.contains(joinedPath(folder.path, folder.path.size()) + name + "/"));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = quillmere::decodeScanResult(bytes);
    if (const auto* failure = std::get_if<quillmere::DecodingFailure>(&result)) {
        check(!failure->description.empty() && failure->description.find('\n') == std::string::npos);
        return 0;
    }
    const auto& scan = std::get<quillmere::ScanResult>(result);
    checkPlan(scan, false);
    checkPlan(scan, true);
    return 0;
}
