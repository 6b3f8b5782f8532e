#pragma once

#include <QListView>
#include <QString>

#include <vector>

namespace quillmere {

struct ExportReport;

// The report screen's scrolling list: up to three sections (notes with
// something missing, locked notes, errors), each with a header and one
// ProblemRow per entry, on alternating row backgrounds and no background of
// its own. It is an item view, so a report with many thousands of problems
// lays out and scrolls without a widget per row.
class ProblemList : public QListView {
    Q_OBJECT

public:
    // The item data the list's model holds beside Qt::DisplayRole (the title,
    // or the header's text).
    enum Role {
        isHeaderRole = Qt::UserRole + 1,
        folderRole,
        reasonRole,
        // The row's position within its section (from 0), for the alternating
        // backgrounds.
        rowInSectionRole,
    };

    struct Entry {
        bool isHeader = false;
        QString text; // the header's text, or the note's title
        QString folder;
        QString reason;
        int rowInSection = 0;
    };

    static constexpr int insetMargin = 6;
    static constexpr int rowHorizontalPadding = 8;
    static constexpr int rowVerticalPadding = 3;
    static constexpr qreal alternateOpacity = 0.045;

    explicit ProblemList(QWidget* parent = nullptr);

    // The entries of a report, headers included, in the order shown.
    static std::vector<Entry> entries(const ExportReport& report);
    // True when some note of the report wasn't exported in full.
    static bool hasProblems(const ExportReport& report);
    // True when the report has something to list: its problems, or an
    // update's notes edited in the earlier export or gone from Notes.
    static bool hasRows(const ExportReport& report);

    void setReport(const ExportReport& report);

    const std::vector<Entry>& allEntries() const;
    // The section headers, in order.
    QStringList headers() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Model;
    class Delegate;
    Model* model_;
};

} // namespace quillmere
