#pragma once
// An open panel that answers with the item the test sets (or cancels when
// there is none) and remembers what it was asked to show.
#include "model/OpenPanel.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace quillmere::testing {

class FakeOpenPanel final : public OpenPanel {
public:
    std::vector<OpenPanelRequest> requests;
    std::optional<std::filesystem::path> answer;

    void present(const OpenPanelRequest& request, QObject*, Completion completion) override {
        requests.push_back(request);
        completion(answer);
    }
};

} // namespace quillmere::testing
