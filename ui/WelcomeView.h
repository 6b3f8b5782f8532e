#pragma once

#include "ui/ScreenView.h"

class QLabel;
class QPushButton;

namespace quillmere {

// The first screen: the application's icon and name, what it does, four
// notes about it, and "Continue".
class WelcomeView : public ScreenView {
    Q_OBJECT

public:
    static constexpr int spacing = 14;
    static constexpr int iconSide = 96;
    static constexpr int bulletSpacing = 10;

    explicit WelcomeView(ExportModel& model, QWidget* parent = nullptr);

    QPushButton* defaultButton() const override { return continue_; }

protected:
    void render() override;

private:
    QLabel* icon_;
    QLabel* description_;
    QLabel* strandedNotice_;
    QPushButton* continue_;
};

} // namespace quillmere
