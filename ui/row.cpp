#include "ui/row.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <climits>

#include "tools/uiapi/resourceimages.h"
#include "tools/uiapi/uiassert.h"

namespace {

const QColor kSelectedFill(204, 232, 255);
const QColor kSelectedFrame(153, 209, 255);

// Left of the picture, and the room it takes before the text.
constexpr int kPictureX = 5;
constexpr int kPictureRoom = 65;
constexpr int kTextIndent = 4;

// Pictures by kind, read once (GUI thread only, as QPixmap is).
const QPixmap& PictureOf(int kind) {
    static QHash<int, QPixmap> pictures;
    auto it = pictures.find(kind);
    if (it == pictures.end()) {
        const QString name = CRow::PictureName(kind);
        it = pictures.insert(kind, name.isEmpty() ? QPixmap() : CResourceImages::ResPixmap(name));
    }
    return *it;
}

// Text height as the row measures it: every line counts, nothing wraps.
int TextHeight(const QFontMetrics& metrics, const std::string& text) {
    return metrics.boundingRect(QRect(0, 0, INT_MAX / 4, 0), Qt::AlignLeft, QString::fromStdString(text)).height();
}

}  // namespace

CRow::CRow() { m_items.reserve(3); }

void CRow::AddItem(const ITEM_INFO& item) { m_items.push_back(item); }

int CRow::SetSelected(int selected) {
    const int previous = m_selected;
    m_selected = selected;
    return previous;
}

void CRow::SetItemWidth(int index, int width) {
    if (!UI_ASSERT(index >= 0 && static_cast<size_t>(index) < m_items.size())) return;
    m_items[static_cast<size_t>(index)].m_width = width;
}

int CRow::GetWidth() const {
    int width = 0;
    for (const ITEM_INFO& item : m_items) width += item.m_width;
    return width;
}

bool CRow::OnClick(int x, int y) const { return GetRect().contains(x, y); }

QString CRow::PictureName(int kind) {
    switch (kind) {
        case DEVICE_ROW_DISK:
        case 2:
        case DEVICE_ROW_PARTITION:
            return QStringLiteral("res/disk.png");
        case DEVICE_ROW_UNALLOCATED:
            return QStringLiteral("res/lostDisk.png");
        case DEVICE_ROW_SAVED_SCAN:
            return QStringLiteral("res/RDisk.png");
        case DEVICE_ROW_USB:
            return QStringLiteral("res/Udisk.png");
        case DEVICE_ROW_BITLOCKER:
            return QStringLiteral("res/bdisk.png");
        default:
            return {};
    }
}

QFont CRow::TextFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(20);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void CRow::CalcHeight() {
    const QFontMetrics metrics(TextFont());
    int height = 0;
    for (const ITEM_INFO& item : m_items) height = std::max(height, TextHeight(metrics, item.m_text));
    m_height = std::max(height, kMinHeight);
}

void CRow::Draw(QPainter& painter) {
    m_selectedCells = 0;
    int x = 0;
    for (const ITEM_INFO& item : m_items) {
        DrawItem(painter, item, QRect(x, m_top, item.m_width, m_height));
        x += item.m_width;
    }
}

void CRow::DrawItem(QPainter& painter, const ITEM_INFO& item, const QRect& rect) {
    if (item.m_width == 0) return;
    // Right and bottom as the frame counts them: just outside the cell.
    const int l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();

    if (m_selected) {
        ++m_selectedCells;
        painter.fillRect(rect, kSelectedFill);
        const auto hLine = [&](int x0, int x1, int y) {
            if (x1 > x0) painter.fillRect(QRect(x0, y, x1 - x0, 1), kSelectedFrame);
        };
        const auto vLine = [&](int x, int y0, int y1) {
            if (y1 > y0) painter.fillRect(QRect(x, y0, 1, y1 - y0), kSelectedFrame);
        };
        if (m_selectedCells == 1) {
            vLine(l + 1, t, b - 1);
            hLine(l + 1, r, t);
            hLine(l + 1, r, b - 1);
        } else if (m_selectedCells == 2) {
            hLine(l, r, t);
            hLine(l, r, b - 1);
        } else if (m_selectedCells == 3) {
            vLine(r - 1, t, b - 1);
            hLine(l, r - 1, t);
            hLine(l, r - 1, b - 1);
            m_selectedCells = 0;
        }
    } else {
        painter.fillRect(rect, Qt::white);
    }

    QRect textRect = rect.adjusted(kTextIndent, 0, 0, 0);
    if (item.m_showPicture) {
        const QPixmap& picture = PictureOf(item.m_kind);
        if (!picture.isNull()) {
            painter.drawPixmap(QRect(kPictureX, m_top + (m_height - 40) / 2, kPictureWidth, kPictureHeight), picture);
        }
        textRect.setLeft(textRect.left() + kPictureRoom);
    }
    if (textRect.width() <= 0) return;

    painter.save();
    painter.setFont(TextFont());
    painter.setPen(Qt::black);
    const QString text = QString::fromStdString(item.m_text);
    if (!text.isEmpty() && text.contains(QLatin1Char('\n'))) {
        const QRect measured = painter.fontMetrics().boundingRect(textRect, Qt::AlignLeft, text);
        textRect.setTop(textRect.top() + (textRect.height() - measured.height()) / 2);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, text);
    } else {
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    painter.restore();
}
