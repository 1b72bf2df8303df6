// The thumbnail view of a file list pane: the pane's entries as a grid of
// large cells over the report view's model, which the pane keeps hidden
// until the user switches to it. It keeps its own selection, so switching
// views carries the selected entry across.
//
// A cell shows, in its picture area, a frame (a blue gradient on the
// focused cell), the entry's check box in the top left corner, and a
// content: the category picture of a synthetic group folder, the picture
// the pane's worker made of an image file, or else the entry's icon;
// deleted entries get a mark below it, and files whose bytes may be another
// file's (a layout the tree guessed, clusters a newer file took, bytes read
// from a disk in doubt) a caution mark beside it. The name goes under the
// area.
// GetThumbnailCellRects and GetThumbnailPictureRects are the one place
// that says where all this sits: painting and the check-box hit test both
// use them.
//
// The pictures come from the pane's cache, read under the pane's lock.
// After every paint, scroll, resize and layout the view works out which
// cells it shows and asks the pane for their pictures (thumbnailRequest,
// the design's WM_THUMBNAIL_REQUEST), while it is visible in icon mode.
//
// A press on a cell's box ticks it and then selects the cell; a double
// click on the box ticks it again (so a double click flips it twice); a
// double click elsewhere selects the cell and, with one selected, gives
// openItem.
#pragma once

#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <mutex>
#include <vector>

#include "tools/fileselectctrl/thumbnailcache.h"

class CNode;

// Where the parts of one cell sit, for a cell at cell.topLeft().
struct ThumbnailCellRects {
    QRect area;      // the picture area, framed
    QRect checkBox;  // the 16 x 16 box, which is also its hit rectangle
    QRect category;  // a group folder's 64 x 64 picture
    QPoint icon;     // top left of a 32 x 32 icon
    QPoint iconDeletedMark;
    QPoint iconCautionMark;  // over the icon's lower right corner
    QRect label;  // the name
};
[[nodiscard]] ThumbnailCellRects GetThumbnailCellRects(const QRect& cell);

// Where a picture of the given size and its drop shadow sit in an area.
struct ThumbnailPictureRects {
    QRect picture;
    QRect rightShadow;   // res "2.png", stretched
    QRect bottomShadow;  // res "1.png", stretched; empty for pictures below 6 wide
    QPoint deletedMark;
    QPoint cautionMark;  // beside the deleted mark's place
};
[[nodiscard]] ThumbnailPictureRects GetThumbnailPictureRects(const QRect& area, const QSize& picture);

// What a cell shows in its area.
enum ThumbnailContent : int {
    THUMBNAIL_CONTENT_CATEGORY,     // the picture of a group code
    THUMBNAIL_CONTENT_FOLDER_ICON,  // the icon of a folder
    THUMBNAIL_CONTENT_FILE_ICON,    // the icon of the name's extension
    THUMBNAIL_CONTENT_PICTURE,      // the picture of the cache
};

class CThumbnailsCtrl : public QListView {
    Q_OBJECT

public:
    // SetViewMode's modes.
    static constexpr int kSmallIconMode = 1;
    static constexpr int kListMode = 2;
    static constexpr int kReportMode = 3;
    static constexpr int kIconMode = 4;
    // The picture area and the cell around it with the name below.
    static constexpr int kAreaSide = 120;
    static constexpr int kCellWidth = 128;
    static constexpr int kCellHeight = 162;
    static constexpr int kCheckBitmap = 142;
    static constexpr int kDeletedMarkBitmap = 138;
    static constexpr int kCautionMarkBitmap = 139;

    explicit CThumbnailsCtrl(QWidget* parent = nullptr);
    ~CThumbnailsCtrl() override;

    // 1 small icons, 2 list, 3 report, 4 icons; the pane uses 4 only, the
    // mode the view starts in.
    void SetViewMode(int mode);
    [[nodiscard]] int GetViewMode() const { return m_viewMode; }
    // The pane's picture cache and the lock that guards it (not null).
    void SetCache(CThumbnailCache* cache, std::mutex* lock);
    [[nodiscard]] CThumbnailCache* GetCache() const { return m_cache; }
    // Selects, focuses and shows the cell of the node; false when it is
    // not there. A null node is a caller's error.
    bool SelectNode(CNode* node);
    // The first selected index, or -1.
    [[nodiscard]] int GetSelectedIndex() const;

    // Whether a file's cell carries the caution: its entry is marked as one
    // whose bytes may be another file's, or its picture was made of bytes
    // read so (extractedWithCaution). Never a folder's.
    [[nodiscard]] static bool HasCaution(const CNode* node, bool extractedWithCaution);
    // What the cell of the node shows, and for a category its group code.
    [[nodiscard]] static ThumbnailContent GetCellContent(const CNode* node, bool hasPicture, int* category);
    // The res picture of a group code ("res\picture.png" ...); empty for a
    // code that has none.
    [[nodiscard]] static QString GetCategoryPicture(int code);
    // The 32-pixel icon of the entry's name, as a folder or as a file; null
    // for an entry whose record carries no attributes.
    QPixmap GetItemIcon(const CNode* node, bool asFolder);
    // The label of the entry: its name, in the Type view without a leading
    // dot; empty while the program returns home.
    [[nodiscard]] static QString GetLabelText(const CNode* node);

    // The cells from the first to the last index that lie in the viewport,
    // even in part; false when there are none.
    bool GetVisibleRange(int* first, int* last) const;
    // The row whose check box holds the viewport point; -1 for none.
    [[nodiscard]] int CheckBoxRowAt(const QPoint& point) const;

signals:
    // The cells from first to last are on screen (WM_THUMBNAIL_REQUEST).
    void thumbnailRequest(int first, int last);
    // A cell's check box was clicked.
    void itemCheckClicked(CNode* node);
    // A cell was double-clicked while one is selected (ID_OPEN_ITEM).
    void openItem();

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void doItemsLayout() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    friend class CThumbnailDelegate;

    // Paints one cell of icon mode.
    void PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected, bool focused);
    // The picture of the row's entry in the cache; null for none. *caution
    // tells that the cache's entry says its bytes may be another file's.
    QImage CachedPicture(int row, const CNode* node, bool* caution = nullptr) const;
    // Asks the pane for the pictures of the cells on screen.
    void RequestVisibleRange();
    // Ticks the entry of the row and redraws its cell.
    void ClickCheckBox(int row);

    int m_viewMode = 0;
    CThumbnailCache* m_cache = nullptr;
    std::mutex* m_cacheLock = nullptr;
    // The 32-pixel icons by their index in the shared icon list.
    QHash<int, QPixmap> m_iconCache;
    std::vector<QPixmap> m_checkImages;
    QPixmap m_deletedMark;
    QPixmap m_cautionMark;
    // The pictures every cell may draw, loaded once.
    QPixmap m_rightShadow;
    QPixmap m_bottomShadow;
    QHash<int, QPixmap> m_categoryPictures;
    QFont m_labelFont;
};

// Paints the cells of icon mode through the view; the other modes get
// Qt's own cells.
class CThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit CThumbnailDelegate(CThumbnailsCtrl* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CThumbnailsCtrl* m_view;
};
