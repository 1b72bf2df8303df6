#include "tools/tab/tabctrlplus.h"

#include <algorithm>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "device/database.h"
#include "tools/buttonex/buttonex.h"
#include "tools/editplus/editplus.h"
#include "tools/fileselectctrl/filelistpane.h"
#include "tools/uiapi/filesearchpage.h"
#include "tools/uiapi/uiassert.h"

namespace {

const QColor kViewFrame(214, 229, 245);
const QColor kSearchFrame(46, 105, 175);

constexpr int kTabHeight = 21;
// Every tab but Search has this width; Search is its caption's advance plus
// the room for the close box.
constexpr int kTabWidth = 85;
constexpr int kSearchTabExtra = 50;
// The views' frame runs along this row, under the tabs.
constexpr int kFrameTop = 20;
constexpr int kSearchBoxHalfWidth = 100;
constexpr int kSearchBoxHeight = 14;

// A one-pixel outline just inside the rectangle.
void FrameRect(QPainter& painter, const QRect& rect, const QColor& colour) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    painter.save();
    painter.setPen(colour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.restore();
}

}  // namespace

CTabCtrlPlus::CTabCtrlPlus(QWidget* parent)
    : QWidget(parent),
      m_editFont(QStringLiteral("Arial")),
      m_detailsButton(nullptr),
      m_thumbnailsButton(nullptr),
      m_searchButton(nullptr),
      m_captionFont(QStringLiteral("Arial")),
      m_searchEdit(nullptr) {
    setObjectName(QString::number(IDC_RESULT_TABS));
    m_editFont.setPixelSize(14);
    m_editFont.setWeight(QFont::Normal);
    m_captionFont.setPixelSize(16);
    m_captionFont.setWeight(QFont::Normal);

    m_thumbnailsButton = new CButtonEx(190, 191, 191, 191, this);
    m_thumbnailsButton->setObjectName(QString::number(IDC_VIEW_THUMBNAILS));
    m_detailsButton = new CButtonEx(188, 189, 189, 189, this);
    m_detailsButton->setObjectName(QString::number(IDC_VIEW_DETAILS));
    // Details is the list style at start; the button of the style in use is
    // the disabled one.
    m_detailsButton->setEnabled(false);

    m_searchEdit = new CEditPlus(this);
    m_searchEdit->setObjectName(QString::number(IDC_SEARCH_EDIT));
    m_searchEdit->setFrame(false);
    m_searchEdit->setFont(m_editFont);
    // The box is only as tall as the font's size, less than a line of it:
    // lifting the text into the empty room above the letters lets the
    // descenders show.
    m_searchEdit->setTextMargins(0, -2, 0, 0);

    m_searchButton = new CButtonEx(211, 237, 211, 0, this);
    m_searchButton->setObjectName(QString::number(IDC_SEARCH_BUTTON));

    connect(m_thumbnailsButton, &QAbstractButton::clicked, this, &CTabCtrlPlus::OnViewThumbnails);
    connect(m_detailsButton, &QAbstractButton::clicked, this, &CTabCtrlPlus::OnViewDetails);
    connect(m_searchButton, &QAbstractButton::clicked, this, &CTabCtrlPlus::OnSearch);
}

CTabCtrlPlus::~CTabCtrlPlus() {
    // The views are the page's: give them back rather than let the widget
    // tree delete them with the strip.
    for (const QPointer<QWidget>& view : m_views) {
        if (view && view->parentWidget() == this) {
            view->hide();
            view->setParent(nullptr);
        }
    }
}

void CTabCtrlPlus::AddView(QWidget* view) {
    if (!UI_ASSERT(view != nullptr)) return;
    view->setParent(this);
    view->hide();
    view->setGeometry(QRect());
    m_views.emplace_back(view);
}

void CTabCtrlPlus::AddTab(const QString& caption, int viewIndex) {
    if (!UI_ASSERT(viewIndex >= 0 && viewIndex < static_cast<int>(m_views.size()))) return;
    const bool search = caption == QLatin1String(kSearchTabCaption);
    // Any left edge will do: the layout places every tab.
    const QRect rect = search ? QRect(0, 0, QFontMetrics(m_captionFont, this).horizontalAdvance(caption) +
                                                kSearchTabExtra,
                                      kTabHeight)
                              : QRect(15, 0, kTabWidth, kTabHeight);
    m_tabs.push_back(std::make_shared<CTabItem>(rect, caption, m_views[viewIndex], search));
    LayoutTabs();
}

void CTabCtrlPlus::SelectTab(int index) {
    if (!UI_ASSERT(index >= 0 && index < GetTabCount())) return;
    for (const Handle<CTabItem>& tab : m_tabs) tab->SetSelected(false);
    m_tabs[index]->SetSelected(true);
    LayoutChildren(width(), height());
    update();
}

bool CTabCtrlPlus::RemoveTab(int index) {
    if (!UI_ASSERT(index >= 1 && index < GetTabCount())) return false;
    SelectTab(0);
    m_tabs.erase(m_tabs.begin() + index);
    LayoutTabs();
    return true;
}

int CTabCtrlPlus::GetSelectedTab() const {
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        if (m_tabs[i]->IsSelected()) return static_cast<int>(i);
    }
    return -1;
}

const CTabItem* CTabCtrlPlus::GetTab(int index) const {
    if (index < 0 || index >= GetTabCount()) return nullptr;
    return m_tabs[index].get();
}

std::string CTabCtrlPlus::TrimSearchText(const QString& text) {
    std::string pattern = text.toStdString();
    // ASCII only: a character of another script that counts as a space is
    // part of what the user typed.
    const size_t end = pattern.find_last_not_of(" \t\n\v\f\r");
    pattern.erase(end == std::string::npos ? 0 : end + 1);
    return pattern;
}

void CTabCtrlPlus::OnSearch() {
    const std::string pattern = TrimSearchText(m_searchEdit->text());
    if (IFileSearchPage* page = GetFileSearchPage()) page->SearchFiles(pattern);
}

void CTabCtrlPlus::OnViewDetails() {
    m_thumbnailsButton->setEnabled(true);
    CDataBase::GetInstance()->m_listStyle = LIST_STYLE_DETAILS;
    m_detailsButton->setEnabled(false);
    // Only the shown view switches now; the page shows the others in the
    // style in force when it switches to them.
    if (IFileListPane* pane = GetFileListPane()) pane->ShowListView();
}

void CTabCtrlPlus::OnViewThumbnails() {
    m_thumbnailsButton->setEnabled(false);
    CDataBase::GetInstance()->m_listStyle = LIST_STYLE_THUMBNAILS;
    m_detailsButton->setEnabled(true);
    if (IFileListPane* pane = GetFileListPane()) pane->ShowThumbnailView();
}

void CTabCtrlPlus::LayoutTabs() {
    int x = 0;
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        m_tabs[i]->SetLeft(i == 0 ? 0 : x - 1);
        x += m_tabs[i]->GetWidth();
    }
    update();
}

void CTabCtrlPlus::LayoutChildren(int cx, int cy) {
    m_thumbnailsButton->SizeToBitmap(cx - 126, 0);
    m_detailsButton->SizeToBitmap(cx - 100, 0);

    const int selected = GetSelectedTab();
    const QWidget* shown = selected >= 0 ? m_tabs[selected]->GetView() : nullptr;
    const QRect viewArea(1, kFrameTop + 1, std::max(0, cx - 2), std::max(0, cy - kFrameTop - 2));
    for (const QPointer<QWidget>& view : m_views) {
        if (view) view->setGeometry(view == shown ? viewArea : QRect());
    }

    const int middle = cx / 2;
    m_searchEdit->setGeometry(middle - kSearchBoxHalfWidth, 1, 2 * kSearchBoxHalfWidth, kSearchBoxHeight);
    m_searchButton->SizeToBitmap(middle + 110, 2);
}

void CTabCtrlPlus::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutChildren(width(), height());
}

void CTabCtrlPlus::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setFont(m_captionFont);
    FrameRect(painter, QRect(0, kFrameTop, width(), height() - kFrameTop), kViewFrame);
    for (const Handle<CTabItem>& tab : m_tabs) tab->Draw(painter);

    // The box's frame runs one pixel outside it at the sides; the box itself
    // covers the frame's bottom row.
    const int middle = width() / 2;
    FrameRect(painter, QRect(middle - kSearchBoxHalfWidth - 1, 0, 2 * kSearchBoxHalfWidth + 2, 15), kSearchFrame);
}

void CTabCtrlPlus::mousePressEvent(QMouseEvent* event) {
    // Taken whatever it hits, so the release comes back here.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QPoint point = event->position().toPoint();
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        CTabItem& tab = *m_tabs[i];
        if (tab.HitClose(point)) {
            m_captured = true;
            tab.SetCloseHot(true);
            update(tab.GetCloseRect());
            return;
        }
        if (tab.HitTab(point) && !tab.IsSelected()) {
            SelectTab(static_cast<int>(i));
            emit resultTabChanged();
            return;
        }
    }
}

void CTabCtrlPlus::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !m_captured) return;
    m_captured = false;
    const QPoint point = event->position().toPoint();
    bool changed = false;
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        CTabItem& tab = *m_tabs[i];
        // Only the box that was pressed closes its tab: a release over
        // another tab's box is a release outside.
        const bool close = tab.IsCloseHot() && tab.HitClose(point);
        tab.SetCloseHot(false);
        update(tab.GetCloseRect());
        if (close) {
            if (RemoveTab(static_cast<int>(i))) {
                m_searchEdit->clear();
                changed = true;
            }
            break;
        }
    }
    if (changed) emit resultTabChanged();
    update();
}
