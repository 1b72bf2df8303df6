/*
 * Draws a list model as a grid of thumbnail cells and reports which of them are on screen. Qt lays
 * out the cells and calls the delegate, which in icon mode hands each one to PaintCell; that takes
 * the node from the model, its picture from the shared cache under the lock, and chooses between
 * picture, category image and icon. Painting, scrolling, resizing and layout each end in a request
 * for the visible range, so that pictures can be made and found in the cache at a later paint.
 * Mouse events go through the same cell geometry as painting before Qt's own selection handling
 * sees them.
 */
#include "tools/fileselectctrl/thumbnailsctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/fileselectctrl/filenodelistmodel.h"
#include "tools/fileselectctrl/stripedlistview.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/uiassert.h"

namespace {

// Both the side of the check box in a cell and the width at which the check strip is cut into
// images, so the two stay equal.
constexpr int kGlyphSize = 16;
constexpr int kCategorySide = 64;
constexpr int kIconSide = 32;
// Where the area sits in its cell, and the gap between area and name.
constexpr int kAreaLeft = (CThumbnailsCtrl::kCellWidth - CThumbnailsCtrl::kAreaSide) / 2;
constexpr int kAreaTop = 2;
constexpr int kLabelGap = 3;
constexpr int kLabelMargin = 2;
constexpr int kShadowThickness = 9;

const QColor kFocusTop(236, 245, 255);
const QColor kFocusBottom(208, 229, 255);
const QColor kFrameLine(228, 228, 228);

const char* const kRightShadow = "res\\2.png";
const char* const kBottomShadow = "res\\1.png";

// Null when the index is invalid or its data holds no node pointer; callers check before they use
// it.
CNode* NodeOf(const QModelIndex& index) { return index.data(CFileNodeListModel::NodeRole).value<CNode*>(); }

}  // namespace

// All parts follow from the cell's corner, so the result holds in whatever coordinates the cell is
// given. A 128 x 162 cell at (0, 0) has its area at (4, 2), 120 x 120, the category picture at
// (32, 30) and the icon at (49, 47).
ThumbnailCellRects GetThumbnailCellRects(const QRect& cell) {
    ThumbnailCellRects rects;
    rects.area = QRect(cell.left() + kAreaLeft, cell.top() + kAreaTop, CThumbnailsCtrl::kAreaSide,
                       CThumbnailsCtrl::kAreaSide);
    const QRect& a = rects.area;
    rects.checkBox = QRect(a.left() + 3, a.top() + 3, kGlyphSize, kGlyphSize);
    rects.category = QRect(a.left() + (a.width() - kCategorySide) / 2, a.top() + (a.height() - kCategorySide) / 2,
                           kCategorySide, kCategorySide);
    // The icon's corner at half the area less 30, as the large shell icons
    // have always been placed; the mark below its top left.
    rects.icon = QPoint(a.left() + (a.width() - 30) / 2, a.top() + (a.height() - 30) / 2);
    rects.iconDeletedMark = rects.icon + QPoint(0, 5);
    rects.iconCautionMark = rects.icon + QPoint(22, 21);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. In a cell at (0, 0) the
    // area ends at row 121, the label starts at 125 and is 161 + 1 - 125 = 37 pixels high.
    const int labelTop = a.bottom() + 1 + kLabelGap;
    rects.label = QRect(cell.left() + kLabelMargin, labelTop, cell.width() - 2 * kLabelMargin,
                        cell.bottom() + 1 - labelTop);
    return rects;
}

// Centres the picture without scaling it; the shadows lie outside its right and bottom edges. An
// 80 x 60 picture in the area (4, 2, 120, 120) sits at (24, 32), its right shadow at (104, 37), 9
// x 66, and its bottom shadow at (29, 92), 75 x 9.
ThumbnailPictureRects GetThumbnailPictureRects(const QRect& area, const QSize& picture) {
    const int w = picture.width();
    const int h = picture.height();
    const int x = area.left() + (area.width() - w) / 2;
    const int y = area.top() + (area.height() - h) / 2;
    ThumbnailPictureRects rects;
    rects.picture = QRect(x, y, w, h);
    // A short picture gets a shorter shadow that starts higher.
    rects.rightShadow = h >= 20 ? QRect(x + w, y + 5, kShadowThickness, h + 6) : QRect(x + w, y + 2, kShadowThickness, h);
    // At 5 pixels or less the width w - 5 would be zero or negative; the rectangle then stays
    // empty and PaintCell skips it.
    if (w > 5) rects.bottomShadow = QRect(x + 5, y + h, w - 5, kShadowThickness);
    rects.deletedMark = QPoint(x + 5, y + h + 5);
    // Taller than the deleted mark by two pixels: their bottoms line up.
    rects.cautionMark = rects.deletedMark + QPoint(13, -2);
    return rects;
}

CThumbnailsCtrl::CThumbnailsCtrl(QWidget* parent)
    : QListView(parent),
      m_deletedMark(CResourceImages::Bitmap(kDeletedMarkBitmap)),
      m_cautionMark(CResourceImages::Bitmap(kCautionMarkBitmap)) {
    // The view is the delegate's parent and so deletes it; setItemDelegate itself takes no
    // ownership.
    setItemDelegate(new CThumbnailDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Offsets count pixels, so a cell can stop partly out of view; GetVisibleRange still counts
    // such a cell.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    // PaintCell fills no background of its own outside the focus gradient and the selection band,
    // so the white behind a cell comes from this palette.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
    m_labelFont.setFamily(QStringLiteral("Arial"));
    m_labelFont.setPixelSize(13);
    m_rightShadow = CResourceImages::ResPixmap(QString::fromLatin1(kRightShadow));
    m_bottomShadow = CResourceImages::ResPixmap(QString::fromLatin1(kBottomShadow));
    m_checkImages = SplitStrip(CResourceImages::Bitmap(kCheckBitmap), kGlyphSize);
    // Until this call m_viewMode is 0, which is no mode, and RequestVisibleRange does nothing.
    SetViewMode(kIconMode);
}

CThumbnailsCtrl::~CThumbnailsCtrl() = default;

void CThumbnailsCtrl::SetViewMode(int mode) {
    // A mode out of range leaves the current one in place.
    if (!UI_ASSERT(mode >= kSmallIconMode && mode <= kIconMode)) return;
    m_viewMode = mode;
    // Qt's setViewMode resets movement, flow and wrapping, so it goes first.
    if (mode == kIconMode) {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        // One cell size for all: a fill of many entries measures one, not each.
        setGridSize(QSize(kCellWidth, kCellHeight));
    } else {
        setViewMode(QListView::ListMode);
        setFlow(mode == kSmallIconMode ? QListView::LeftToRight : QListView::TopToBottom);
        setWrapping(mode != kReportMode);
        // An empty grid size turns the grid off, so Qt places the cells by the delegate's size
        // hint.
        setGridSize(QSize());
    }
    setSpacing(0);
    // Static keeps the user from dragging cells about; GetVisibleRange needs them to stay in index
    // order.
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->update();
}

void CThumbnailsCtrl::SetCache(CThumbnailCache* cache, std::mutex* lock) {
    if (!UI_ASSERT(cache != nullptr && lock != nullptr)) return;
    // Both pointers are borrowed: the view never deletes them, and they must live as long as it
    // may paint.
    m_cache = cache;
    m_cacheLock = lock;
    viewport()->update();
}

// Walks the rows from the top, so the cost grows with the list and the first row with this node
// wins.
bool CThumbnailsCtrl::SelectNode(CNode* node) {
    if (!UI_ASSERT(node != nullptr) || !model()) return false;
    const int rows = model()->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model()->index(row, modelColumn());
        if (NodeOf(index) != node) continue;
        // Sets the current index and the selection together. PaintCell's focus gradient needs the
        // current index and also the keyboard focus, which setFocus brings.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        setFocus();
        scrollTo(index);
        return true;
    }
    return false;
}

int CThumbnailsCtrl::GetSelectedIndex() const {
    if (!selectionModel()) return -1;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Single selection mode leaves at most one index here.
    return selected.isEmpty() ? -1 : selected.first().row();
}

// Decides by the first rule that fits: no profile gives the file icon, a file its picture or icon,
// and a folder a category, an extension icon or the folder icon. A folder never shows a cached
// picture, whatever hasPicture says. *category is 0 unless the result is
// THUMBNAIL_CONTENT_CATEGORY.
ThumbnailContent CThumbnailsCtrl::GetCellContent(const CNode* node, bool hasPicture, int* category) {
    if (category) *category = 0;
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile) return THUMBNAIL_CONTENT_FILE_ICON;
    if (!profile->IsFolder()) return hasPicture ? THUMBNAIL_CONTENT_PICTURE : THUMBNAIL_CONTENT_FILE_ICON;
    const int ordinal = profile->GetOrdinal();
    int code = 0;
    // The range test relies on the group codes from GROUP_FOLDER_PICTURE to GROUP_FOLDER_OTHER
    // being consecutive; a new code put between them becomes a category too and needs a case in
    // GetCategoryPicture.
    if ((ordinal >= GROUP_FOLDER_PICTURE && ordinal <= GROUP_FOLDER_OTHER) || ordinal == GROUP_FOLDER_PAGE) {
        code = ordinal;
    } else {
        // Only the direct parent counts, not a group further up. This comes before the Type view
        // test below, so a folder with ordinal 0 right under the "Other Files" group shows the
        // category picture there as well.
        const CNode* parent = node->GetParent();
        const iProfile* parentProfile = parent ? parent->GetProfile() : nullptr;
        // The extension groups of "Other Files" are all shown as other files.
        if (parentProfile && parentProfile->GetOrdinal() == GROUP_FOLDER_OTHER) code = GROUP_FOLDER_OTHER;
    }
    if (code != 0) {
        if (category) *category = code;
        return THUMBNAIL_CONTENT_CATEGORY;
    }
    // An extension group of the Type view shows its extension's icon.
    if (ordinal == 0 && CDataBase::GetInstance()->m_resultView.load() == RESULT_VIEW_TYPE) {
        return THUMBNAIL_CONTENT_FILE_ICON;
    }
    return THUMBNAIL_CONTENT_FOLDER_ICON;
}

QString CThumbnailsCtrl::GetCategoryPicture(int code) {
    switch (code) {
        case GROUP_FOLDER_PICTURE:
            return QStringLiteral("res\\picture.png");
        case GROUP_FOLDER_ARCHIVE:
            return QStringLiteral("res\\zip.png");
        case GROUP_FOLDER_MULTIMEDIA:
            return QStringLiteral("res\\video.png");
        case GROUP_FOLDER_OFFICE:
            return QStringLiteral("res\\document.png");
        case GROUP_FOLDER_EMAIL:
            return QStringLiteral("res\\email.png");
        case GROUP_FOLDER_OTHER:
        case GROUP_FOLDER_PAGE:
            return QStringLiteral("res\\other.png");
        default:
            return {};
    }
}

// Keeps one pixmap per registry index rather than per node, so names that map to the same icon
// share it and the cache grows with the number of different icons.
QPixmap CThumbnailsCtrl::GetItemIcon(const CNode* node, bool asFolder) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile || !(profile->GetValidFields() & PROFILE_FIELD_ATTRIBUTES)) return {};
    const char* name = profile->GetName();
    // The icon is the extension's; the end of the name holds it.
    const QString tail = QString::fromUtf8(name ? name : "").right(20);
    CIconRegistry& icons = CIconRegistry::Instance();
    const int index = icons.IndexForName(tail, asFolder);
    auto it = m_iconCache.constFind(index);
    if (it != m_iconCache.constEnd()) return *it;
    const QPixmap pixmap = icons.Icon(index).pixmap(kIconSide, kIconSide);
    m_iconCache.insert(index, pixmap);
    return pixmap;
}

QString CThumbnailsCtrl::GetLabelText(const CNode* node) {
    const CDataBase* db = CDataBase::GetInstance();
    if (db->m_returningHome || !node) return {};
    QString text = QString::fromStdString(
        CFileNodeListModel::GetDisplayText(node->GetProfile(), CFileNodeListModel::COLUMN_NAME));
    // In the Type view ".jpg" is shown as "jpg"; one dot at most is removed.
    if (db->m_resultView.load() == RESULT_VIEW_TYPE && text.startsWith(QLatin1Char('.'))) text.remove(0, 1);
    return text;
}

// Find moves the entry to the front of the cache's use order, which is why even a read needs the
// lock. The mutex is not recursive, so a thread that already holds it must not cause a paint. The
// QImage is copied out before the guard lets go; it shares its pixels by reference count, so the
// copy is cheap and outlives an eviction of the entry.
QImage CThumbnailsCtrl::CachedPicture(int row, const CNode* node, bool* caution) const {
    if (caution) *caution = false;
    if (!m_cache || !m_cacheLock || row < 0 || !node) return {};
    std::lock_guard guard(*m_cacheLock);
    const ITEM_INFO* entry = m_cache->Find(static_cast<unsigned>(row));
    // The cache knows rows, not nodes: after the model changes, a row may belong to another node
    // while its old entry is still there. Comparing the node keeps that older picture off the
    // cell.
    if (!entry || entry->node != node) return {};
    if (caution) *caution = entry->caution;
    return entry->picture;
}

bool CThumbnailsCtrl::HasCaution(const CNode* node, bool extractedWithCaution) {
    // The report view's rule: both views mark the same files.
    return CFileNodeListModel::HasCaution(node, extractedWithCaution);
}

// Paints from back to front: gradient, frame, check box, content, marks, then the name. The
// painter is shared with the other cells, so each way out must restore what save() stored.
void CThumbnailsCtrl::PaintCell(QPainter& painter, const QModelIndex& index, const QRect& cell, bool selected,
                                bool focused) {
    const CNode* node = NodeOf(index);
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    const ThumbnailCellRects rects = GetThumbnailCellRects(cell);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    if (focused) DrawGradient(painter, rects.area, GRADIENT_FILL_RECT_V, kFocusTop, kFocusBottom);
    painter.setPen(QPen(focused ? kSelectionLine : kFrameLine, 1));
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so 119 x 119
    // covers just the 120 x 120 area.
    painter.drawRect(rects.area.adjusted(0, 0, -1, -1));
    if (!profile) {
        painter.restore();
        return;
    }

    // A partly checked folder shows an empty box.
    const size_t check = profile->GetCheckState() == CHECK_ALL ? 3 : 1;
    // The size check covers a strip that gave fewer images than expected; the box is then not
    // drawn, though CheckBoxRowAt still answers for its place.
    if (check < m_checkImages.size()) painter.drawPixmap(rects.checkBox.topLeft(), m_checkImages[check]);

    const bool deleted = (profile->GetStatus() & PROFILE_STATUS_DELETED) != 0;
    bool extractedWithCaution = false;
    const QImage picture = CachedPicture(index.row(), node, &extractedWithCaution);
    // A picture that may be another file's says so, as the preview does.
    const bool caution = HasCaution(node, extractedWithCaution);
    int category = 0;
    // A null picture can mean that none is cached yet or that none could be made; both fall back
    // to the icon, and a later paint shows the picture once it is there.
    const ThumbnailContent content = GetCellContent(node, !picture.isNull(), &category);
    switch (content) {
        case THUMBNAIL_CONTENT_CATEGORY: {
            auto it = m_categoryPictures.constFind(category);
            // The result is stored even when it is null, so loading is tried once per group code
            // and not at each paint.
            if (it == m_categoryPictures.constEnd())
                it = m_categoryPictures.insert(category, CResourceImages::ResPixmap(GetCategoryPicture(category)));
            if (!it->isNull()) painter.drawPixmap(rects.category, *it);
            break;
        }
        case THUMBNAIL_CONTENT_PICTURE: {
            const ThumbnailPictureRects at = GetThumbnailPictureRects(rects.area, picture.size());
            painter.drawImage(at.picture.topLeft(), picture);
            if (!m_rightShadow.isNull()) painter.drawPixmap(at.rightShadow, m_rightShadow);
            if (!m_bottomShadow.isNull() && !at.bottomShadow.isEmpty())
                painter.drawPixmap(at.bottomShadow, m_bottomShadow);
            // The marks come after the shadows because they overlap: the bottom shadow covers 9
            // rows below the picture and this mark starts 5 rows below it. White pixels of the
            // marks are left out.
            if (deleted) DrawTransparentBitmap(painter, m_deletedMark, at.deletedMark.x(), at.deletedMark.y(), Qt::white);
            if (caution)
                DrawTransparentBitmap(painter, m_cautionMark, at.cautionMark.x(), at.cautionMark.y(), Qt::white);
            break;
        }
        case THUMBNAIL_CONTENT_FOLDER_ICON:
        case THUMBNAIL_CONTENT_FILE_ICON: {
            const QPixmap icon = GetItemIcon(node, content == THUMBNAIL_CONTENT_FOLDER_ICON);
            // QIcon may give a pixmap smaller than asked for; drawing into a fixed 32 x 32
            // rectangle stretches it to the size the marks are placed for.
            if (!icon.isNull()) painter.drawPixmap(QRect(rects.icon, QSize(kIconSide, kIconSide)), icon);
            if (deleted) {
                DrawTransparentBitmap(painter, m_deletedMark, rects.iconDeletedMark.x(), rects.iconDeletedMark.y(),
                                      Qt::white);
            }
            if (caution) {
                DrawTransparentBitmap(painter, m_cautionMark, rects.iconCautionMark.x(), rects.iconCautionMark.y(),
                                      Qt::white);
            }
            break;
        }
    }

    // The name under the area, in at most two lines, the second cut with an
    // ellipsis.
    const QString text = GetLabelText(node);
    if (!text.isEmpty()) {
        painter.setFont(m_labelFont);
        const QFontMetrics metrics(m_labelFont);
        const int width = rects.label.width();
        // The layout serves only to find where the first line breaks; the text itself is drawn
        // further down with drawText. A break falls between words where it can, else inside a long
        // word.
        QTextLayout layout(text, m_labelFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // Stands when no line can be made: the whole text then counts as the first line and is cut
        // with an ellipsis.
        int firstEnd = text.size();
        if (line.isValid()) {
            line.setLineWidth(width);
            firstEnd = line.textStart() + line.textLength();
        }
        layout.endLayout();
        // Trimming drops the space at the break, which would otherwise shift the centred lines.
        QStringList lines{text.left(firstEnd).trimmed()};
        const QString rest = text.mid(firstEnd).trimmed();
        if (!rest.isEmpty()) lines << metrics.elidedText(rest, Qt::ElideRight, width);
        lines[0] = metrics.elidedText(lines[0], Qt::ElideRight, width);
        const int lineHeight = metrics.lineSpacing();
        if (selected) {
            int textWidth = 0;
            for (const QString& shown : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(shown));
            // Two pixels of margin on each side, but never wider than the label. In a 128-pixel
            // cell the label is 124 wide: a text of 60 gets a band of 64, starting 30 pixels into
            // the label.
            textWidth = std::min(width, textWidth + 4);
            const QRect band(rects.label.left() + (width - textWidth) / 2, rects.label.top(), textWidth,
                             lineHeight * static_cast<int>(lines.size()) + 1);
            // Filled before the text is drawn, or it would cover the name.
            painter.fillRect(band, focused ? kSelectionFill : kUnfocusedSelectionFill);
        }
        painter.setPen(Qt::black);
        for (int i = 0; i < lines.size(); ++i) {
            const QRect lineRect(rects.label.left(), rects.label.top() + i * lineHeight, width, lineHeight);
            painter.drawText(lineRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
        }
    }
    painter.restore();
}

// Needs a finished layout with cells in index order. With four cells to a row, 162 pixels high, an
// offset of 200 and a viewport of 300, the span is 200 to 499: row 1 ends at 323 and row 3 starts
// at 486, so a long enough list gives the indices 4 to 15.
bool CThumbnailsCtrl::GetVisibleRange(int* first, int* last) const {
    if (!model()) return false;
    const int rows = model()->rowCount(rootIndex());
    if (rows <= 0) return false;
    const auto rectOf = [this](int row) { return rectForIndex(model()->index(row, modelColumn(), rootIndex())); };
    if (!rectOf(0).isValid()) return false;
    // Cells lie in rows from left to right, so their tops and bottoms grow
    // with the index: two binary searches find the ends.
    const int top = verticalOffset();
    const int bottom = top + viewport()->height() - 1;
    int lo = 0, hi = rows;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // Ends at the first cell whose bottom edge reaches the top of the viewport.
        if (rectOf(mid).bottom() < top) lo = mid + 1; else hi = mid;
    }
    const int begin = lo;
    hi = rows;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // Starts from the first visible cell and ends one past the last cell that begins inside
        // the viewport.
        if (rectOf(mid).top() <= bottom) lo = mid + 1; else hi = mid;
    }
    // No cell meets the viewport, for example when the offset lies past the last one.
    if (lo <= begin) return false;
    if (first) *first = begin;
    if (last) *last = lo - 1;
    return true;
}

// Emits even when the range is the same as before, so a receiver must cope with repeats. The cache
// lock is not held here, so a directly connected slot may take it.
void CThumbnailsCtrl::RequestVisibleRange() {
    if (m_viewMode != kIconMode || !isVisible()) return;
    int first = 0, last = 0;
    if (GetVisibleRange(&first, &last)) emit thumbnailRequest(first, last);
}

void CThumbnailsCtrl::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    RequestVisibleRange();
}

void CThumbnailsCtrl::scrollContentsBy(int dx, int dy) {
    // The base class goes first here, as in the handlers around it, so that the range is worked
    // out from the new state and not the old one.
    QListView::scrollContentsBy(dx, dy);
    RequestVisibleRange();
}

void CThumbnailsCtrl::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    RequestVisibleRange();
}

void CThumbnailsCtrl::doItemsLayout() {
    QListView::doItemsLayout();
    RequestVisibleRange();
}

// visualRect and the mouse position are both in viewport coordinates, so the box is tested where
// it was painted. A node without a profile has no box drawn and gives -1.
int CThumbnailsCtrl::CheckBoxRowAt(const QPoint& point) const {
    if (m_viewMode != kIconMode) return -1;
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return -1;
    const CNode* node = NodeOf(index);
    if (!node || !node->GetProfile()) return -1;
    return GetThumbnailCellRects(visualRect(index)).checkBox.contains(point) ? index.row() : -1;
}

// Changes no check state itself: the receiver of the signal does that, and the update only
// schedules a repaint that reads the state again. The row must come from CheckBoxRowAt, since the
// model is not checked for null.
void CThumbnailsCtrl::ClickCheckBox(int row) {
    const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
    if (CNode* node = NodeOf(index)) emit itemCheckClicked(node);
    viewport()->update(visualRect(index));
}

void CThumbnailsCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int row = CheckBoxRowAt(event->position().toPoint());
        if (row >= 0) ClickCheckBox(row);
    }
    QListView::mousePressEvent(event);
}

// Qt delivers the second click of a double click as this event in place of another press, so the
// box has to be handled here too. The early return keeps openItem from being sent for it.
void CThumbnailsCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const int row = CheckBoxRowAt(event->position().toPoint());
        if (row >= 0) {
            ClickCheckBox(row);
            return;
        }
    }
    QListView::mouseDoubleClickEvent(event);
    // The signal carries no node; the receiver has to ask the view for the selection, hence the
    // test that there is one.
    if (event->button() == Qt::LeftButton && GetSelectedIndex() >= 0) emit openItem();
}

CThumbnailDelegate::CThumbnailDelegate(CThumbnailsCtrl* view) : QStyledItemDelegate(view), m_view(view) {}

// In icon mode this equals the grid size set by SetViewMode, so an item fills its grid cell;
// change both together.
QSize CThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (m_view->m_viewMode != CThumbnailsCtrl::kIconMode) return QStyledItemDelegate::sizeHint(option, index);
    return QSize(CThumbnailsCtrl::kCellWidth, CThumbnailsCtrl::kCellHeight);
}

void CThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (m_view->m_viewMode != CThumbnailsCtrl::kIconMode) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // option.rect is the cell in the painter's coordinates, and HasFocus is set on the current
    // cell only while the view has the keyboard focus.
    m_view->PaintCell(*painter, index, option.rect, option.state.testFlag(QStyle::State_Selected),
                      option.state.testFlag(QStyle::State_HasFocus));
}
