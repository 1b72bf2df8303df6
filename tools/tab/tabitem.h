// One tab of the tab strip: its rectangle in the strip, its caption, the
// view it shows and, for a closable tab, the close box at its right end.
//
// Rectangles are the strip's client coordinates. The tab does not own its
// view; a view deleted elsewhere reads as null here.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;

// The caption of the closable tab, the one tab measured to its caption.
inline constexpr char kSearchTabCaption[] = "Search";

class CTabItem {
public:
    // Neither selected nor hot; the close box follows the rectangle.
    CTabItem(const QRect& rect, const QString& caption, QWidget* view, bool closable);

    // Moves the tab to the left edge x, keeping its width.
    void SetLeft(int x);
    [[nodiscard]] int GetWidth() const { return m_rect.width(); }
    [[nodiscard]] bool HitTab(const QPoint& point) const { return m_rect.contains(point); }
    // Only a closable tab has a close box to hit.
    [[nodiscard]] bool HitClose(const QPoint& point) const { return m_closable && m_closeRect.contains(point); }
    // Selecting shows the view, deselecting hides it.
    void SetSelected(bool selected);
    void SetCloseHot(bool hot) { m_closeHot = hot ? 1 : 0; }

    // The whole tab, in the font the painter holds.
    void Draw(QPainter& painter) const;
    // The close box alone, over what the tab drew there.
    void DrawCloseBox(QPainter& painter) const;

    [[nodiscard]] bool IsClosable() const { return m_closable != 0; }
    [[nodiscard]] bool IsSelected() const { return m_selected != 0; }
    [[nodiscard]] bool IsCloseHot() const { return m_closeHot != 0; }
    [[nodiscard]] QRect GetRect() const { return m_rect; }
    [[nodiscard]] QRect GetCloseRect() const { return m_closeRect; }
    [[nodiscard]] const QString& GetCaption() const { return m_caption; }
    [[nodiscard]] QWidget* GetView() const { return m_view; }

private:
    void PlaceCloseBox();

    int m_closable = 0;
    QRect m_rect;
    QString m_caption;
    QPointer<QWidget> m_view;
    int m_selected = 0;
    // Kept for every tab; only a closable one draws it and is hit there.
    QRect m_closeRect;
    // Set while the close box is held down.
    int m_closeHot = 0;
};
