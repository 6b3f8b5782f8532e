#pragma once

#include "ui/ScreenView.h"

#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quillmere {

class ElidedLabel;

// The destination screen: a disk image or a plain folder, the passwords for
// the image, where the export goes, whether Recently Deleted comes along, the
// warnings about the chosen place, and the earlier export to take unchanged
// notes from (with its image's password, and why it can't be used).
class DestinationView : public ScreenView {
    Q_OBJECT

public:
    static constexpr int spacing = 14;
    static constexpr int fieldWidth = 240;
    static constexpr int gridColumnSpacing = 10;
    static constexpr int gridRowSpacing = 8;
    static constexpr int warningSpacing = 6;
    static constexpr int earlierSpacing = 4;
    static constexpr int earlierFieldWidth = 160;

    explicit DestinationView(ExportModel& model, QWidget* parent = nullptr);

    QPushButton* defaultButton() const override { return scan_; }

    // The hint under the password fields for the model's current values.
    static QString passwordHint(const ExportModel& model);

protected:
    void render() override;
    void restyle() override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void fitContent();
    void renderWarnings();
    void renderEarlier();

    QRadioButton* imageChoice_;
    QRadioButton* folderChoice_;
    QLabel* explanation_;
    QWidget* passwordBlock_;
    QLineEdit* password_;
    QLineEdit* passwordAgain_;
    QLabel* hint_;
    QLabel* locationIcon_;
    ElidedLabel* locationText_;
    QPushButton* choose_;
    QCheckBox* recentlyDeleted_;
    QWidget* warnings_;
    QVBoxLayout* warningsColumn_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* contentColumn_;
    QWidget* earlierBlock_;
    QLabel* earlierTitle_;
    QPushButton* chooseEarlier_;
    QWidget* earlierRow_;
    ElidedLabel* earlierText_;
    QPushButton* clearEarlier_;
    QWidget* earlierPasswordRow_;
    QLineEdit* earlierPassword_;
    QLabel* earlierProblem_;
    QPushButton* back_;
    QPushButton* scan_;
};

} // namespace quillmere
