#pragma once

#include "ui/RoundedBox.h"

#include <QString>

#include <string_view>

class QLabel;

namespace quillmere {

// The Holvane web site. The domain is a placeholder until the real one is known.
inline constexpr std::string_view holvaneWebAddress = "https://holvane.example";

// "Quillmere is a Holvane app. Discover more at <link>." on a rounded box; the
// link is labelled with the site's domain and opens the address in the
// default browser.
class HolvaneBox : public RoundedBox {
    Q_OBJECT

public:
    explicit HolvaneBox(QWidget* parent = nullptr);

    // The domain name of holvaneWebAddress, the link's label.
    static QString domain();
    // The Markdown the box shows.
    static QString markdown();

    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

} // namespace quillmere
