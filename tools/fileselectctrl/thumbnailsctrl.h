// The thumbnail view of a file list pane, for now without pictures: a grid
// of the pane's entries over the report view's model, which the pane keeps
// hidden until the user switches to it. It keeps its own selection, so
// switching views carries the selected entry across.
#pragma once

#include <QImage>
#include <QListView>

#include <map>

class CNode;

// One cache entry of the pictures: the entry and its picture, null when
// none could be made.
struct ITEM_INFO {
    CNode* node = nullptr;
    QImage picture;
};
using ThumbnailCache = std::map<unsigned, ITEM_INFO>;

class CThumbnailsCtrl : public QListView {
    Q_OBJECT

public:
    explicit CThumbnailsCtrl(QWidget* parent = nullptr);
    ~CThumbnailsCtrl() override;

    // The pane's picture cache, read under the pane's lock.
    void SetCache(ThumbnailCache* cache) { m_cache = cache; }
    [[nodiscard]] ThumbnailCache* GetCache() const { return m_cache; }
    // Selects, focuses and shows the cell of the node; false when it is
    // not there. A null node is a caller's error.
    bool SelectNode(CNode* node);
    // The first selected index, or -1.
    [[nodiscard]] int GetSelectedIndex() const;

signals:
    // A cell was double-clicked while one is selected (ID_OPEN_ITEM).
    void openItem();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ThumbnailCache* m_cache = nullptr;
};
