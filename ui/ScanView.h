#pragma once

#include "core/EarlierExport.h"
#include "ui/ScreenView.h"

#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace quillmere {

struct ExportPlan;
class Spinner;

// The plan in one line: its accounts, folders and notes, and how many of the
// notes are locked when there are any, ending in ".". For example
// "2 accounts, 14 folders, 1,203 notes, 3 locked."
std::string planSummary(const ExportPlan& plan);

// What the scan found against the earlier export, in one line: "12 notes
// changed since the earlier export; 1,190 will be taken from it."
std::string earlierSummary(const EarlierExport::Counts& counts);

// The scan screen: progress while Notes is read, then what will be exported;
// "Try Again" after a failed scan, "Extract" otherwise.
class ScanView : public ScreenView {
    Q_OBJECT

public:
    static constexpr int spacing = 14;
    static constexpr int progressSpacing = 10;
    static constexpr int skippedSpacing = 4;

    explicit ScanView(ExportModel& model, QWidget* parent = nullptr);

    QPushButton* defaultButton() const override;

protected:
    void render() override;
    void restyle() override;

private:
    void renderSkipped();

    QWidget* progress_;
    Spinner* spinner_;
    QLabel* progressText_;
    QLabel* permissionNote_;
    QLabel* summary_;
    QLabel* lockedNote_;
    // The earlier export: its counts, or why it can't be used.
    QLabel* earlierLine_;
    QWidget* skipped_;
    QLabel* skippedTitle_;
    QVBoxLayout* skippedColumn_;
    QLabel* nothingWritten_;
    QPushButton* back_;
    QPushButton* tryAgain_;
    QPushButton* extract_;
};

} // namespace quillmere
