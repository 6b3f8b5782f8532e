#pragma once

#include <QScrollArea>
#include <QString>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace quillmere {

struct ExportReport;
class ProblemRow;

// The report screen's scrolling list: up to three sections (notes with
// something missing, locked notes, errors), each with a header and one
// ProblemRow per entry, on alternating row backgrounds and no background of
// its own. A long list makes its rows as they are scrolled into view, so a
// report with many thousands of problems opens at once.
class ProblemList : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int chunkSize = 100;

    struct Entry {
        bool isHeader = false;
        QString folder; // for a header: its text
        QString title;
        QString reason;
    };

    explicit ProblemList(QWidget* parent = nullptr);

    // The entries of a report, headers included, in the order shown.
    static std::vector<Entry> entries(const ExportReport& report);
    // True when the report has something to list.
    static bool hasProblems(const ExportReport& report);

    void setReport(const ExportReport& report);

    // All entries of the current report and how many are made so far.
    const std::vector<Entry>& allEntries() const { return entries_; }
    std::size_t shownCount() const { return shown_; }
    // The section headers and the rows made so far, in order.
    QList<QLabel*> headers() const;
    QList<ProblemRow*> rows() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showMore();
    void maybeShowMore();
    void restyle();

    std::vector<Entry> entries_;
    std::size_t shown_ = 0;
    std::size_t rowInSection_ = 0;
    QWidget* content_;
    QVBoxLayout* column_;
};

} // namespace quillmere
