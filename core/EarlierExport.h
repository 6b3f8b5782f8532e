#pragma once
// The notes of an earlier export, looked up by id, to tell which notes of a
// new export are unchanged since and may be taken from it. "Unchanged" asks
// more than an equal modification date: Notes may keep the date when a note
// is moved, locked or given an attachment, so the title, folder, lock state
// and attachment ids must be equal too. Whether the files are still as they
// were written is the run's check (their hashes), not this one's.
#include "core/ExportManifest.h"
#include "core/ExportPlan.h"

#include <chrono>
#include <cstdint>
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
        // The note's attachments in Notes' order; absent when the scan couldn't tell.
        std::optional<std::span<const ScanAttachment>> attachments;
    };

    // How many of a plan's notes an export would take from this one, and how many it asks Notes for.
    struct Counts {
        std::int64_t changed = 0;
        std::int64_t taken = 0;
        bool operator==(const Counts&) const = default;
    };

    // The title an export gives a note whose title is `name` ("Untitled" for none).
    static constexpr std::string_view untitledTitle = "Untitled";

    explicit EarlierExport(ExportManifest manifest);

    // What the scan says of `note`, planned into the folder whose directory
    // below the top of the export is `folder`. Refers into both.
    static NoteState stateOf(const ScanNote& note, std::string_view folder);

    const ExportManifest& manifest() const { return manifest_; }

    // The earlier export's entry for the note when it is unchanged: same id,
    // an equal modification date (both known; never "not newer"), and the
    // same title, folder, lock state and attachment ids (all known). Else nothing, also
    // for a note the earlier export holds only in part (something missing),
    // which is asked of Notes again.
    const ExportManifest::Note* unchanged(const NoteState& note) const;

    // Over every note of `plan`: those an export would take (`unchanged`
    // finds them, and they keep their names there), and the others.
    Counts counts(const ExportPlan& plan) const;

    // The earlier export's notes whose ids are not in `current`, in its order.
    std::vector<const ExportManifest::Note*> gone(const std::unordered_set<std::string>& current) const;

private:
    ExportManifest manifest_;
    std::unordered_map<std::string, std::size_t> byId_;
};

} // namespace quillmere
