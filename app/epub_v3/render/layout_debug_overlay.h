#pragma once

#include <QWidget>

// The reading area with a badge in its top right corner while the layout or selection debug switch is
// on: "layout", "selection" or "layout + selection", white on a rounded black box. With both switches
// off it is the reading area alone. The badge lets every click through.
namespace pagora::epub {

class LayoutDebugOverlay : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `child`, which fills the overlay.
    explicit LayoutDebugOverlay(QWidget *child, bool showLayoutDebug = false, bool showSelectionDebug = false,
                                QWidget *parent = nullptr);

    QWidget *child() const { return _child; }
    bool showLayoutDebug() const { return _showLayoutDebug; }
    bool showSelectionDebug() const { return _showSelectionDebug; }
    void setShowLayoutDebug(bool show);
    void setShowSelectionDebug(bool show);

    // What the badge says; empty when it is hidden.
    QString badgeText() const;
    // The badge, for tests and screenshots; hidden with both switches off.
    QWidget *badge() const { return _badge; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _update();

    QWidget *_child;
    QWidget *_badge;
    bool _showLayoutDebug;
    bool _showSelectionDebug;
};

} // namespace pagora::epub
