#pragma once
// The notes of an earlier export, looked up by id, to tell which notes of a
// new export are unchanged since and may be taken from it. "Unchanged" asks
// more than an equal modification date: Notes may keep the date when a note
// is moved, locked or given an attachment, so the title, folder, lock state
// and attachment ids must be equal too. Whether the files are still as they
// were written is the run's check (their hashes), not this one's.
#include "core/ExportManifest.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillmere {

class EarlierExport {
public:
    // What the scan knows of a note now.
    struct NoteState {
        std::string_view id;
        // As Notes gives it (RFC 3339); compared as instants.
        std::optional<std::string_view> modified;
        std::string_view title;
        // The directory of the folder the note is planned into, relative to the top.
        std::string_view folder;
        bool locked = false;
        std::span<const std::string> attachmentIds;
    };

    explicit EarlierExport(ExportManifest manifest);

    const ExportManifest& manifest() const { return manifest_; }

    // The earlier export's entry for the note when it is unchanged: same id,
    // an equal modification date (both known; never "not newer"), and the
    // same title, folder, lock state and attachment ids. Else nothing.
    const ExportManifest::Note* unchanged(const NoteState& note) const;

    // The earlier export's notes whose ids are not in `current`, in its order.
    std::vector<const ExportManifest::Note*> gone(const std::unordered_set<std::string>& current) const;

private:
    ExportManifest manifest_;
    std::unordered_map<std::string, std::size_t> byId_;
};

} // namespace quillmere
