#pragma once
// A save panel that answers with the location the test sets (or cancels
// when there is none) and remembers what it was asked to show.
#include "model/SavePanel.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::testing {

class FakeSavePanel final : public SavePanel {
public:
    std::vector<SavePanelRequest> requests;
    std::optional<std::filesystem::path> answer;
    // When set, the completion is kept for the test to call later.
    bool hold = false;
    Completion held;

    void present(const SavePanelRequest& request, QObject*, Completion completion) override {
        requests.push_back(request);
        if (hold) {
            held = std::move(completion);
        } else {
            completion(answer);
        }
    }
};

} // namespace quillmere::testing
