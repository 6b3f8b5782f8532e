#pragma once

#include "model/ExportModel.h"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QLabel;

namespace quillmere {

// The row of step labels across the top of the window: steps already passed
// in secondary colour, the current one semibold and primary, the ones to come
// dimmed further; a chevron between each two. It has no actions.
class StepBar : public QWidget {
    Q_OBJECT

public:
    using Entry = std::pair<ExportModel::Step, QString>;

    static constexpr int spacing = 6;
    static constexpr qreal upcomingOpacity = 0.6;

    explicit StepBar(std::vector<Entry> steps, QWidget* parent = nullptr);

    ExportModel::Step step() const { return step_; }
    void setStep(ExportModel::Step step);

    // The label of each entry, in order.
    const std::vector<QLabel*>& labels() const { return labels_; }
    // The chevrons between the labels.
    const std::vector<QLabel*>& chevrons() const { return chevrons_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    std::vector<Entry> steps_;
    ExportModel::Step step_ = ExportModel::Step::welcome;
    std::vector<QLabel*> labels_;
    std::vector<QLabel*> chevrons_;
};

} // namespace quillmere
