#include "core/ExportPlan.h"

#include <array>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/ExportReport.h"
#include "core/FileNames.h"
#include "core/UnicodeText.h"
#include "core/UniqueNamer.h"

namespace quillmere {

namespace {

// The names Notes gives its Recently Deleted folder, lower-cased, in the languages it ships.
constexpr std::array<std::string_view, 20> recentlyDeletedNames = {
    "recently deleted",
    "zuletzt gelöscht",
    "supprimés récemment",
    "eliminados recientemente",
    "eliminati di recente",
    "apagados recentemente",
    "apagadas recentemente",
    "excluídos recentemente",
    "recent verwijderd",
    "nyligen raderade",
    "nylig slettet",
    "senest slettet",
    "äskettäin poistetut",
    "ostatnio usunięte",
    "недавно удаленные",
    "недавно удалённые",
    "最近删除",
    "最近刪除",
    "最近削除した項目",
    "최근 삭제된 항목",
};

const std::unordered_set<std::string>& recentlyDeletedKeys() {
    static const std::unordered_set<std::string> keys = [] {
        std::unordered_set<std::string> set;
        for (const std::string_view name : recentlyDeletedNames) {
            set.insert(UnicodeText::toNFC(name));
        }
        return set;
    }();
    return keys;
}

constexpr std::string_view separator = " / ";

// The ids of the notes placed so far, shared by the whole plan. One flat
// table with linear probing, sized once for every note of the scan, so that a
// lookup of a library's 200,000 ids touches one slot instead of a chain of
// nodes. The views point into the scan, which outlives the build.
class PlacedNotes {
public:
    explicit PlacedNotes(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) {
            capacity *= 2;
        }
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // True when `id` was not placed before (and now is).
    bool insert(std::string_view id) {
        const std::size_t hash = std::hash<std::string_view>{}(id);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.data) {
                slot = {hash, id.data(), id.size()};
                return true;
            }
            if (slot.hash == hash && std::string_view(slot.data, slot.size) == id) {
                return false;
            }
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        const char* data = nullptr; // null: free (a std::string's data is never null)
        std::size_t size = 0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Builds the folders of one account into the plan. Notes lists an account's
// folders flat, each naming its parent, so the tree is rebuilt here and then
// walked in pre-order. The walk keeps its own stack, so a deep tree cannot
// exhaust the thread's stack.
class AccountWalk {
public:
    AccountWalk(ExportPlan& plan, PlacedNotes& placedNotes, std::unordered_set<std::string_view>& seenFolders,
                const ScanAccount& account, std::string accountDirectory, std::string accountDisplay,
                bool includeRecentlyDeleted)
        : plan_(plan), placedNotes_(placedNotes), seenFolders_(seenFolders), account_(account),
          accountDirectory_(std::move(accountDirectory)), accountDisplay_(std::move(accountDisplay)),
          includeRecentlyDeleted_(includeRecentlyDeleted) {}

    void run() {
        sortIntoTree();
        for (const std::size_t folder : topLevel_) {
            visitTopLevel(folder);
        }
        // Folders whose parents form a loop are reachable from no top-level
        // folder, so the walk above never met them. Each one still unvisited
        // becomes a top-level folder, in Notes' order; that cuts its loop at
        // the first folder met. Folders below a skipped Recently Deleted folder
        // were marked visited when it was skipped, so they stay out.
        for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
            if (!visited_[folder]) {
                visitTopLevel(folder);
            }
        }
    }

private:
    struct Frame {
        std::size_t folder;
        std::size_t entry;         // the folder's position in plan_.folders
        std::size_t nextChild = 0; // the next position in its child list
        std::size_t displayLength; // display_ before this folder was added
        UniqueNamer namer;         // names within the folder's directory
    };

    ExportPlan& plan_;
    PlacedNotes& placedNotes_;
    std::unordered_set<std::string_view>& seenFolders_;
    const ScanAccount& account_;
    std::string accountDirectory_;
    std::string accountDisplay_;
    bool includeRecentlyDeleted_;

    std::vector<const ScanFolder*> folders_; // the account's folders, first of each id only
    std::vector<std::vector<std::size_t>> children_;
    std::vector<std::size_t> topLevel_;
    std::vector<bool> visited_;
    // Folders whose name looks the same as a sibling's (the same text once
    // composed, such as the two spellings of "Café"): they are shown by
    // their directory names, which tell them apart as the folders on disk do.
    std::vector<bool> sharesName_;

    // The walk's current directory path and display path.
    std::vector<std::string> path_;
    std::string display_;
    std::vector<Frame> stack_;

    void sortIntoTree() {
        std::unordered_map<std::string_view, std::size_t> indexById;
        indexById.reserve(account_.folders.size());
        folders_.reserve(account_.folders.size());
        // A folder is planned once in the whole export: the first time an id
        // comes, in this account or an earlier one, it wins. (A folder whose
        // parent is in another account is listed there as a child, and in
        // its own account too.)
        for (const ScanFolder& folder : account_.folders) {
            if (!seenFolders_.insert(folder.id).second) {
                continue;
            }
            indexById.emplace(folder.id, folders_.size());
            folders_.push_back(&folder);
        }
        children_.resize(folders_.size());
        visited_.assign(folders_.size(), false);
        for (std::size_t index = 0; index < folders_.size(); ++index) {
            const ScanFolder& folder = *folders_[index];
            if (folder.parentId && *folder.parentId != account_.id && *folder.parentId != folder.id) {
                if (const auto parent = indexById.find(*folder.parentId); parent != indexById.end()) {
                    children_[parent->second].push_back(index);
                    continue;
                }
            }
            topLevel_.push_back(index);
        }
        sharesName_.assign(folders_.size(), false);
        markSharedNames(topLevel_);
        for (const auto& children : children_) {
            markSharedNames(children);
        }
    }

    void markSharedNames(const std::vector<std::size_t>& siblings) {
        if (siblings.size() < 2) {
            return;
        }
        std::unordered_map<std::string, std::size_t> firstByName;
        firstByName.reserve(siblings.size());
        for (const std::size_t index : siblings) {
            const auto [first, added] = firstByName.emplace(UnicodeText::toNFC(folders_[index]->name), index);
            if (!added) {
                sharesName_[first->second] = true;
                sharesName_[index] = true;
            }
        }
    }

    void visitTopLevel(std::size_t folder) {
        path_.assign(1, accountDirectory_);
        display_ = accountDisplay_;
        if (!enter(folder, accountNamer_)) {
            return;
        }
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            const std::vector<std::size_t>& children = children_[frame.folder];
            if (frame.nextChild == children.size()) {
                path_.pop_back();
                display_.resize(frame.displayLength);
                stack_.pop_back();
                continue;
            }
            const std::size_t child = children[frame.nextChild++];
            if (visited_[child]) {
                continue; // only in a loop: no visit enters a folder twice
            }
            const std::size_t parentEntry = frame.entry;
            // enter() uses the namer before it grows the stack; `frame` is not used past this point.
            if (auto name = enter(child, frame.namer)) {
                plan_.folders[parentEntry].childNames.push_back(std::move(*name));
            }
        }
    }

    // Steps into one folder with namer `namer` of its parent's directory:
    // either skips it (and gives nothing) or adds its plan entry, pushes its
    // frame and gives its directory name.
    std::optional<std::string> enter(std::size_t index, UniqueNamer& namer) {
        const ScanFolder& folder = *folders_[index];
        visited_[index] = true;

        // A folder that lists only other folders' notes is a smart folder. A
        // folder whose listing failed has no notes of its own either, so it
        // stays, and its error reaches the report.
        if (!folder.error && folder.notes.empty() && folder.otherCount > 0 && children_[index].empty()) {
            plan_.skipped.push_back(display_ + std::string(separator) + folder.name + " (Smart Folder)");
            return std::nullopt;
        }
        if (!includeRecentlyDeleted_ && ExportPlan::isRecentlyDeleted(folder.name)) {
            plan_.skipped.push_back(display_ + std::string(separator) + folder.name + " (Recently Deleted)");
            plan_.skippedNoteCount += static_cast<std::int64_t>(folder.notes.size());
            leaveOut(index);
            return std::nullopt;
        }

        std::string name = namer.claim(FileNames::safeName(folder.name, "Untitled Folder"), "");

        const std::string& shown = sharesName_[index] ? name : folder.name;
        ExportPlan::Folder entry;
        entry.id = folder.id;
        entry.path = path_;
        entry.path.push_back(name);
        entry.displayPath = display_;
        entry.displayPath += separator;
        entry.displayPath += shown;
        entry.notes.reserve(folder.notes.size());
        for (const ScanNote& note : folder.notes) {
            if (placedNotes_.insert(note.id)) {
                entry.notes.push_back(note);
            }
        }
        entry.error = folder.error;
        plan_.folders.push_back(std::move(entry));

        stack_.push_back(Frame{index, plan_.folders.size() - 1, 0, display_.size(), UniqueNamer{}});
        display_ += separator;
        display_ += shown;
        path_.push_back(std::move(name));
        return path_.back();
    }

    // Marks everything below a skipped folder as visited, so that nothing
    // below it is exported, counted or listed.
    void leaveOut(std::size_t index) {
        std::vector<std::size_t> pending(children_[index]);
        while (!pending.empty()) {
            const std::size_t folder = pending.back();
            pending.pop_back();
            if (visited_[folder]) {
                continue;
            }
            visited_[folder] = true;
            pending.insert(pending.end(), children_[folder].begin(), children_[folder].end());
        }
    }

    UniqueNamer accountNamer_;
};

} // namespace

ExportPlan::ExportPlan(const ScanResult& scan, bool includeRecentlyDeleted) {
    accountCount = static_cast<std::int64_t>(scan.accounts.size());

    std::size_t totalNotes = 0;
    for (const ScanAccount& account : scan.accounts) {
        for (const ScanFolder& folder : account.folders) {
            totalNotes += folder.notes.size();
        }
    }
    PlacedNotes placedNotes(totalNotes);
    std::unordered_set<std::string_view> seenFolders;

    // Accounts that share a name (two "iCloud" accounts) could not be told
    // apart in the report, so their display paths start with the directory
    // each one got instead ("iCloud", "iCloud 2").
    std::unordered_map<std::string, std::size_t> accountsByName;
    for (const ScanAccount& account : scan.accounts) {
        ++accountsByName[UnicodeText::toNFC(account.name)];
    }

    // No account directory may take the report's name.
    UniqueNamer topNamer({std::string(ExportReport::fileName)});
    for (const ScanAccount& account : scan.accounts) {
        std::string directory = topNamer.claim(FileNames::safeName(account.name, "Account"), "");
        std::string display = accountsByName[UnicodeText::toNFC(account.name)] > 1 ? directory : account.name;
        AccountWalk(*this, placedNotes, seenFolders, account, std::move(directory), std::move(display),
                    includeRecentlyDeleted)
            .run();
    }
}

bool ExportPlan::isRecentlyDeleted(std::string_view name) {
    const std::string key = UnicodeText::toNFC(UnicodeText::toLower(UnicodeText::trimHorizontalWhiteSpace(name)));
    return recentlyDeletedKeys().contains(key);
}

std::int64_t ExportPlan::noteCount() const {
    std::int64_t count = 0;
    for (const Folder& folder : folders) {
        count += static_cast<std::int64_t>(folder.notes.size());
    }
    return count;
}

std::int64_t ExportPlan::lockedCount() const {
    std::int64_t count = 0;
    for (const Folder& folder : folders) {
        for (const ScanNote& note : folder.notes) {
            count += note.locked ? 1 : 0;
        }
    }
    return count;
}

std::int64_t ExportPlan::folderCount() const {
    return static_cast<std::int64_t>(folders.size());
}

std::string ExportPlan::Folder::directory() const {
    std::string joined;
    for (const std::string& component : path) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += component;
    }
    return joined;
}

} // namespace quillmere
