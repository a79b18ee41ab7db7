// A lowered line along the top edge of its rectangle, separating two rows of the window.
#pragma once

#include <QWidget>

namespace vantrel {

class TopLineBevel : public QWidget {
    Q_OBJECT

public:
    explicit TopLineBevel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vantrel
