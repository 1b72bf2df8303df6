#include "ui/listheader.h"

#include <QMouseEvent>
#include <QPainter>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/fileselectctrl/listlplus.h"
#include "tools/uiapi/drawing.h"
#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/shownpage.h"
#include "tools/uiapi/uiassert.h"

namespace {

constexpr int kBoxSize = 16;
// Height of the report lists' header; the device display sets its own.
constexpr int kHeaderHeight = 24;

const QColor kGradientBottom(241, 242, 244);
const QColor kDividerColour(222, 222, 222);
const QColor kFrameColour(213, 213, 213);

}  // namespace

CListHeader::CListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_font(QStringLiteral("Arial")) {
    m_font.setPixelSize(15);
    m_font.setWeight(QFont::Normal);
    setSectionsMovable(false);
    setStretchLastSection(false);
    setMinimumSectionSize(0);
    setSectionResizeMode(QHeaderView::Interactive);
}

CListHeader::~CListHeader() = default;

QSize CListHeader::sizeHint() const { return QSize(QHeaderView::sizeHint().width(), kHeaderHeight); }

int CListHeader::GetItemWidth(int item) const {
    if (!UI_ASSERT(item >= 0 && item < count())) return 0;
    return sectionSize(item);
}

void CListHeader::SetCheckState(int state) {
    if (!UI_ASSERT(state >= CHECK_NONE && state <= CHECK_ALL)) return;
    m_checkState = static_cast<uint8_t>(state);
    viewport()->update();
}

void CListHeader::SetImageListFromBitmap(int bitmapId) {
    // The key colour is already transparent in our pictures.
    m_checkImages = SplitStrip(CResourceImages::Bitmap(bitmapId), kBoxSize);
    viewport()->update();
}

int CListHeader::ComputeCheckState(const IFileNodeList& list, int current) {
    bool sawAll = false, sawNone = false, sawAny = false;
    const unsigned count = list.GetItemCount();
    for (unsigned i = 0; i < count; ++i) {
        const CNode* node = list.GetNodeAt(i);
        const iProfile* profile = node ? node->GetProfile() : nullptr;
        if (!profile) continue;
        sawAny = true;
        const uint8_t state = profile->GetCheckState();
        if (state == CHECK_PARTIAL) return CHECK_PARTIAL;
        if (state == CHECK_ALL) sawAll = true;
        if (state == CHECK_NONE) sawNone = true;
        if (sawAll && sawNone) return CHECK_PARTIAL;
    }
    if (!sawAny) return current;
    if (sawAll) return CHECK_ALL;
    return CHECK_NONE;
}

void CListHeader::RecomputeCheckState() {
    IFileListPane* pane = GetFileListPane();
    m_statePane = pane;
    if (pane) m_checkState = static_cast<uint8_t>(ComputeCheckState(*pane, m_checkState));
}

void CListHeader::OnCheckStateChanged() {
    RecomputeCheckState();
    viewport()->update();
}

QRect CListHeader::ItemRect(int item) const {
    return QRect(sectionViewportPosition(item), 0, sectionSize(item), viewport()->height());
}

bool CListHeader::DrawsDivider(int page, int item) const {
    switch (page) {
        case PAGE_DEVICE_LIST:
            return item != 2;
        case PAGE_SELECT_PARTITION:
        case PAGE_FILE_FOUND:
            return item != 0;
        default:
            return false;
    }
}

void CListHeader::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QRect client = viewport()->rect();
    const int page = GetShownPageType();

    DrawGradient(painter, client, GRADIENT_FILL_RECT_V, Qt::white, kGradientBottom);
    painter.setFont(m_font);
    painter.setPen(Qt::black);

    for (int item = 0; item < count(); ++item) {
        if (isSectionHidden(item)) continue;
        // Windows rectangles: right and bottom lie outside, so the divider
        // at the right edge falls on the first column of the next item.
        QRect itemRect = ItemRect(item).translated(0, 2);
        const int right = itemRect.left() + itemRect.width();

        if (DrawsDivider(page, item)) {
            painter.setPen(QPen(kDividerColour, 1));
            painter.drawLine(right, client.top(), right, itemRect.top() + itemRect.height());
        }

        if (item == 0 && page == PAGE_FILE_FOUND && !CDataBase::GetInstance()->m_returningHome.load()) {
            IFileListPane* pane = GetFileListPane();
            if (pane && pane->GetItemCount() > 0) {
                if (pane != m_statePane) RecomputeCheckState();
                m_checkBoxRect = QRect(client.left(), client.top() + 2, kBoxSize, client.height());
                const size_t image = static_cast<size_t>(m_checkState) + 1;
                if (image < m_checkImages.size()) painter.drawPixmap(m_checkBoxRect.topLeft(), m_checkImages[image]);
            }
        }

        // A two-pixel pen along the client edges shows one pixel inside.
        painter.setPen(QPen(kFrameColour, 2));
        const int w = client.width(), h = client.height();
        painter.drawLine(0, h, w, h);
        painter.drawLine(0, 0, w, 0);
        painter.drawLine(0, 0, 0, h);
        painter.drawLine(w, 0, w, h);

        painter.setPen(Qt::black);
        const QString text = model() ? model()->headerData(item, orientation(), Qt::DisplayRole).toString() : QString();
        const QRect textRect = itemRect.adjusted(2, 0, 2, 0);
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}

void CListHeader::mousePressEvent(QMouseEvent* event) {
    if (GetShownPageType() == PAGE_FILE_FOUND) {
        const QPoint p = event->position().toPoint();
        IFileListPane* pane = GetFileListPane();
        if (m_checkBoxRect.contains(p)) {
            m_checkState = (m_checkState == CHECK_PARTIAL || m_checkState == CHECK_ALL) ? CHECK_NONE : CHECK_ALL;
            if (pane) pane->CheckAllItems(m_checkState);
        }
        if (pane) {
            pane->RefreshFolderChecks();
            CListlPlus* list = pane->GetListControl();
            for (int item = 0; list && item < count(); ++item) {
                if (isSectionHidden(item) || !ItemRect(item).contains(p)) continue;
                if (item == 1) {
                    list->SortByName();
                } else if (item >= 2) {
                    list->SortByColumn(item - 1);
                }
            }
        }
        viewport()->update();
    }
    QHeaderView::mousePressEvent(event);
}
