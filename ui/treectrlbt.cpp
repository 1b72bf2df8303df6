#include "ui/treectrlbt.h"

#include <QHeaderView>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/fileselectctrl/nodetreemodel.h"
#include "tools/fileselectctrl/resultviewhandles.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/nodeicon.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/shownpage.h"

namespace {

constexpr int kIconSize = 16;

const QColor kHighlight(196, 213, 255);
const QColor kHover(230, 231, 239);

// Rows of the tree's height, wide enough for the label as painted, so the
// view's horizontal extent covers every label shown.
class CTreeItemDelegate : public QStyledItemDelegate {
public:
    explicit CTreeItemDelegate(CTreeCtrlBT* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return QSize(m_tree->ItemWidth(index), m_tree->ItemHeight());
    }
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}

private:
    CTreeCtrlBT* m_tree;
};

QFont LabelFont(int weight) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

}  // namespace

TreeItemGeometry ItemGeometry(const QRect& label, int buttonWidth, int buttonHeight, int textHeight) {
    const int h = label.height();
    const int gap = CTreeCtrlBT::kGap;
    TreeItemGeometry g;
    g.checkBox = QRect(label.left() - gap - 32, label.top() + (h - buttonHeight) / 2 - 2, CTreeCtrlBT::kCheckSize,
                       CTreeCtrlBT::kCheckSize);
    g.button = QRect(label.left() - 2 * gap - 32 - buttonWidth, label.top() + (h - buttonHeight) / 2, buttonWidth,
                     buttonHeight);
    g.icon = QRect(label.left() - 18, label.top(), kIconSize, kIconSize);
    g.deletedMark = QPoint(label.left() - 8, label.top() + 5);
    const int textTop = label.top() + (h - textHeight - 2) / 2 + 1;
    g.text = QRect(QPoint(label.left() + 6, textTop), QPoint(label.right(), label.bottom() - 1));
    return g;
}

CTreeCtrlBT::CTreeCtrlBT(QWidget* parent)
    : QTreeView(parent),
      m_model(new CNodeTreeModel(this)),
      m_deletedMark(CResourceImages::Bitmap(kDeletedMarkBitmap)),
      m_boldFont(LabelFont(700)),
      m_normalFont(LabelFont(400)) {
    setModel(m_model);
    setItemDelegate(new CTreeItemDelegate(this));
    setFont(m_normalFont);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(kIndent);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setAutoScroll(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    setPalette(colours);
    PreSubclassWindow();
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { UpdateBand(); });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_itemWidths.clear(); });
}

CTreeCtrlBT::~CTreeCtrlBT() = default;

void CTreeCtrlBT::PreSubclassWindow() { m_itemHeight = kItemHeight; }

void CTreeCtrlBT::SetCheckImages(int noneId, int partialId, int allId) {
    m_checkImages.clear();
    for (int id : {noneId, partialId, allId}) m_checkImages.push_back(CResourceImages::Bitmap(id));
    viewport()->update();
}

void CTreeCtrlBT::SetButtonImages(int collapsedId, int expandedId, const QColor& mask) {
    const QImage collapsed = CResourceImages::Image(collapsedId);
    const QImage expanded = CResourceImages::Image(expandedId);
    if (collapsed.isNull() || expanded.isNull() || collapsed.size() != expanded.size()) return;
    m_buttonWidth = collapsed.width();
    m_buttonHeight = collapsed.height();
    // Images 0 and 1 are the first pair given; a later pair only follows them.
    m_buttonImages.push_back(collapsed);
    m_buttonImages.push_back(expanded);
    if (!m_buttonMask.isValid()) m_buttonMask = mask;
    viewport()->update();
}

CNode* CTreeCtrlBT::NodeOf(const QModelIndex& index) const { return m_model->NodeOf(index); }

QModelIndex CTreeCtrlBT::RowAt(int y) const {
    // Any x inside the column finds the row; the column starts at its left.
    return indexAt(QPoint(columnViewportPosition(0), y));
}

int CTreeCtrlBT::ItemWidth(const QModelIndex& index) const {
    const CNode* node = NodeOf(index);
    const auto known = m_itemWidths.find(node);
    if (known != m_itemWidths.end()) return known->second;
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    const QFont& font = profile && profile->GetExistingPartition() ? m_boldFont : m_normalFont;
    const int width = kLabelOffset + 6 + QFontMetrics(font).horizontalAdvance(GetItemDisplayText(index)) + 4;
    if (node) m_itemWidths.emplace(node, width);
    return width;
}

QRect CTreeCtrlBT::GetLabelRect(const QModelIndex& index) const {
    const QRect row = visualRect(index);
    if (!row.isValid()) return {};
    const int left = row.x() + kLabelOffset;
    return QRect(left, row.top(), std::max(ItemWidth(index) - kLabelOffset, 1), row.height());
}

TreeItemGeometry CTreeCtrlBT::GetItemGeometry(const QModelIndex& index) const {
    return ItemGeometry(GetLabelRect(index), m_buttonWidth, m_buttonHeight, QFontMetrics(font()).height());
}

CTreeCtrlBT::HitPart CTreeCtrlBT::HitTest(const QPoint& point, QModelIndex* item) const {
    const QModelIndex index = RowAt(point.y());
    if (item) *item = index;
    if (!index.isValid()) return HIT_NOWHERE;
    const TreeItemGeometry g = GetItemGeometry(index);
    if (g.checkBox.contains(point)) return HIT_CHECKBOX;
    if (!m_buttonImages.empty() && IsExpandable(index) && g.button.contains(point)) return HIT_BUTTON;
    return HIT_ITEM;
}

bool CTreeCtrlBT::IsExpandable(const QModelIndex& index) const {
    CNode* node = NodeOf(index);
    if (node) return m_model->HasFolderChild(node);
    return index.isValid() && (m_model->hasChildren(index) || index.parent().isValid());
}

bool CTreeCtrlBT::IsItemHighlighted(const QModelIndex& index) const {
    const CDataBase* db = CDataBase::GetInstance();
    if (db->m_keyboardSelect && !db->m_mouseSelect) {
        return hasFocus() && selectionModel() && selectionModel()->isSelected(index);
    }
    if (!db->m_keyboardSelect && db->m_mouseSelect && db->m_clickedTreeItem) {
        TreeItemHandle recorded = nullptr;
        switch (db->m_resultView.load()) {
            case RESULT_VIEW_TYPE:
                recorded = db->m_typeSelectedItem;
                break;
            case RESULT_VIEW_PATH:
                recorded = db->m_pathSelectedItem;
                break;
            default:
                recorded = db->m_clickedTreeItem;
                break;
        }
        return recorded && NodeFromTreeItemHandle(recorded) == NodeOf(index);
    }
    return false;
}

QString CTreeCtrlBT::GetGroupCountText(const CNode* node) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile || !profile->IsFolder()) return {};
    long long count = 0;
    const int code = profile->GetOrdinal();
    auto childCount = [](const CNode* n) {
        const iProfile* p = n->GetProfile();
        return p ? p->GetChildCount() : 0;
    };
    if (code == GROUP_FOLDER_ALL) {
        for (const CNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
            count += childCount(child);
            for (const CNode* grand = child->GetFirstChild(); grand; grand = grand->GetNextSibling()) {
                count += childCount(grand);
            }
        }
    } else if (code >= GROUP_FOLDER_PICTURE && code <= GROUP_FOLDER_OTHER) {
        for (const CNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
            count += childCount(child);
        }
    } else {
        count = profile->GetChildCount();
    }
    return QString::number(count);
}

QString CTreeCtrlBT::GetItemDisplayText(const QModelIndex& index) const {
    QString text = m_model->ItemText(index);
    if (CDataBase::GetInstance()->m_resultView.load() != RESULT_VIEW_TYPE) return text;
    if (text.startsWith(QLatin1Char('.'))) text.remove(0, 1);
    const QString count = GetGroupCountText(NodeOf(index));
    if (!count.isEmpty()) text += QStringLiteral(" (") + count + QLatin1Char(')');
    return text;
}

void CTreeCtrlBT::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    if (GetShownPageType() != PAGE_FILE_FOUND) return;
    const int bottom = viewport()->height();
    for (QModelIndex index = RowAt(0); index.isValid(); index = indexBelow(index)) {
        const QRect label = GetLabelRect(index);
        if (label.top() >= bottom) break;
        PaintItem(painter, index, label);
    }
}

void CTreeCtrlBT::PaintItem(QPainter& painter, const QModelIndex& index, const QRect& label) {
    CNode* node = NodeOf(index);
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    int check = 0;
    bool bold = false;
    if (profile) {
        check = profile->GetCheckState();
        bold = profile->GetExistingPartition() != 0;
    }

    const int h = label.height();
    const QRect band(m_bandLeft, label.top(), m_bandWidth, h - 1);
    const bool expandable = IsExpandable(index);
    if (expandable) painter.fillRect(band, Qt::white);
    if (IsItemHighlighted(index)) {
        painter.fillRect(band, kHighlight);
    } else if (m_hoverItem.isValid() && index == QModelIndex(m_hoverItem)) {
        painter.fillRect(band, kHover);
    }

    const TreeItemGeometry g = ItemGeometry(label, m_buttonWidth, m_buttonHeight, QFontMetrics(font()).height());
    if (check >= 0 && static_cast<size_t>(check) < m_checkImages.size()) {
        painter.drawPixmap(g.checkBox.topLeft(), m_checkImages[static_cast<size_t>(check)]);
    }
    if (expandable && m_buttonImages.size() >= 2) {
        DrawTransparentBitmap(painter, m_buttonImages[isExpanded(index) ? 1 : 0], g.button.x(), g.button.y(),
                              m_buttonMask);
    }
    if (profile && profile->GetName()) {
        CIconRegistry::Instance().Icon(GetNodeIconIndex(node)).paint(&painter, g.icon);
        if (profile->GetStatus() & PROFILE_STATUS_DELETED) {
            DrawTransparentBitmap(painter, m_deletedMark, g.deletedMark.x(), g.deletedMark.y(), Qt::white);
        }
    }

    QRect text = g.text;
    text.setRight(viewport()->width() - 1);
    painter.setFont(bold ? m_boldFont : m_normalFont);
    painter.setPen(Qt::black);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, GetItemDisplayText(index));
    painter.setFont(font());
}

void CTreeCtrlBT::UpdateBand() {
    m_clientRect = viewport()->rect();
    const QScrollBar* bar = horizontalScrollBar();
    if (bar && bar->maximum() > bar->minimum()) {
        m_bandLeft = -bar->value();
        m_bandWidth = std::max(m_clientRect.width(), bar->maximum() + bar->pageStep());
    } else {
        m_bandLeft = m_clientRect.left();
        m_bandWidth = m_clientRect.width();
    }
}

void CTreeCtrlBT::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    UpdateBand();
}

void CTreeCtrlBT::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    // The band follows a horizontal scroll as it follows a resize.
    if (dx != 0) UpdateBand();
}

void CTreeCtrlBT::mouseMoveEvent(QMouseEvent* event) {
    // The view's own handling would drag the selection along; the tree only
    // follows the row under the mouse.
    const QModelIndex index = RowAt(event->position().toPoint().y());
    if (index.isValid() && index != QModelIndex(m_hoverItem)) {
        m_hoverItem = index;
        viewport()->update();
    }
}

void CTreeCtrlBT::keyPressEvent(QKeyEvent* event) {
    viewport()->update();
    QTreeView::keyPressEvent(event);
}
