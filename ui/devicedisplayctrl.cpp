#include "ui/devicedisplayctrl.h"

#include <QResizeEvent>
#include <QStandardItemModel>

#include <algorithm>

#include "device/database.h"
#include "tools/uiapi/uiassert.h"
#include "ui/devicelistctrl.h"
#include "ui/listheader.h"

namespace {

constexpr int kColumnCount = 3;
constexpr int kColumnWidths[kColumnCount] = {300, 150, 376};

const char* const kModeTitles[3][kColumnCount] = {
    {" Name", " Size", "Details"},
    {" Name", " Size", " Type"},
    {" Name", " Recovery Mode", " Resume Time"},
};

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CDeviceDisplayCtrl::CDeviceDisplayCtrl(QWidget* parent)
    : QWidget(parent),
      m_headerModel(new QStandardItemModel(0, kColumnCount, this)),
      m_header(new CListHeader(this)),
      m_list(new CDeviceListCtrl(this)) {
    setObjectName(QString::number(IDC_DEVICE_DISPLAY));
    m_headerModel->setHorizontalHeaderLabels({QStringLiteral(" Device"), QStringLiteral(" Size"),
                                              QStringLiteral(" Information")});
    m_header->setModel(m_headerModel);
    m_header->setObjectName(QString::number(IDC_DEVICE_HEADER));
    for (int column = 0; column < kColumnCount; ++column) m_header->resizeSection(column, kColumnWidths[column]);
    m_list->setObjectName(QString::number(IDC_DEVICE_LIST));
    m_list->SetHeader(m_header);
    m_header->raise();

    connect(m_list, &CDeviceListCtrl::hScrolled, this, &CDeviceDisplayCtrl::OnListHScrolled);
    connect(m_list, &CDeviceListCtrl::selChanged, this, &CDeviceDisplayCtrl::selChanged);
    connect(m_list, &CDeviceListCtrl::dblClick, this, &CDeviceDisplayCtrl::dblClick);
    connect(m_header, &QHeaderView::sectionResized, this, &CDeviceDisplayCtrl::OnSectionResized);
}

CDeviceDisplayCtrl::~CDeviceDisplayCtrl() = default;

void CDeviceDisplayCtrl::SetColumnMode(int mode) {
    if (!UI_ASSERT(mode >= 0 && mode <= 2)) return;
    for (int column = 0; column < kColumnCount; ++column) {
        m_headerModel->setHeaderData(column, Qt::Horizontal, QString::fromLatin1(kModeTitles[mode][column]));
    }
}

void CDeviceDisplayCtrl::AddDevice(const CDeviceRowInfo& info) {
    const int mode = CDataBase::GetInstance()->m_scanMode;
    CRow row;
    CRow::ITEM_INFO cell;
    cell.m_kind = info.m_kind;

    cell.m_showPicture = 1;
    cell.m_text = OrEmpty(info.m_name);
    cell.m_width = m_header->GetItemWidth(0);
    row.AddItem(cell);

    cell.m_showPicture = 0;
    cell.m_text = OrEmpty(info.m_sizeText);
    cell.m_width = m_header->GetItemWidth(1);
    row.AddItem(cell);

    if (mode >= SCAN_MODE_LOST_FILE && mode <= SCAN_MODE_RESULT_LIST) {
        if (mode == SCAN_MODE_LOST_FILE) cell.m_text = OrEmpty(info.m_details);
        if (mode == SCAN_MODE_LOST_PARTITION) cell.m_text = info.m_kind == DEVICE_ROW_USB ? "USB DEVICE" : "HARD DISK";
        if (mode == SCAN_MODE_RESULT_LIST) {
            cell.m_text = OrEmpty(info.m_fileSystem);
            row.m_resultKind = info.m_resultKind;
        }
        cell.m_width = m_header->GetItemWidth(2);
        row.AddItem(cell);
    }

    row.m_top = m_list->GetContentHeight();
    row.SetDevice(info.m_device);
    row.SetPath(info.m_path);
    row.m_isUnallocated = info.m_isUnallocated;
    row.m_areaStart = info.m_areaStart;
    row.m_areaLength = info.m_areaLength;
    row.m_name = OrEmpty(info.m_name);
    row.m_fileSystemCode = info.m_fileSystemCode;
    row.CalcHeight();
    m_list->AppendRow(row);
}

void CDeviceDisplayCtrl::RemoveAll() { m_list->RemoveAll(); }

void CDeviceDisplayCtrl::DeleteItem(int index) { m_list->DeleteRow(index); }

int CDeviceDisplayCtrl::GetSelectedIndex() const { return m_list->GetSelectedIndex(); }

const CRow* CDeviceDisplayCtrl::RowAt(int index) const {
    if (!UI_ASSERT(index >= 0 && index < m_list->GetRowCount())) return nullptr;
    return m_list->GetRow(index);
}

const char* CDeviceDisplayCtrl::GetItemText(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_name.c_str() : nullptr;
}

const char* CDeviceDisplayCtrl::GetItemPath(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_path.c_str() : nullptr;
}

int CDeviceDisplayCtrl::GetItemType(int index) const {
    // No check here: 2 is also the kind of every row that is no saved scan.
    const CRow* row = m_list->GetRow(index);
    return row ? row->m_resultKind : 2;
}

void* CDeviceDisplayCtrl::GetItemDevice(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_device : nullptr;
}

int CDeviceDisplayCtrl::GetItemFileSystem(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_fileSystemCode : 0;
}

int CDeviceDisplayCtrl::GetItemIsUnallocated(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_isUnallocated : 0;
}

uint64_t CDeviceDisplayCtrl::GetItemStartSector(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_areaStart : 0;
}

uint64_t CDeviceDisplayCtrl::GetItemSectorCount(int index) const {
    const CRow* row = RowAt(index);
    return row ? row->m_areaLength : 0;
}

void CDeviceDisplayCtrl::PlaceHeader() {
    const int width = std::max(this->width(), m_header->length());
    m_header->setGeometry(-m_list->GetScrollPosition().x(), 0, width, kHeaderHeight);
}

void CDeviceDisplayCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceHeader();
    m_list->setGeometry(0, kHeaderHeight, width(), std::max(0, height() - kHeaderHeight));
}

void CDeviceDisplayCtrl::OnListHScrolled() { PlaceHeader(); }

void CDeviceDisplayCtrl::OnSectionResized(int section, int, int newSize) {
    m_list->SetColumnWidth(section, newSize);
    m_list->SetContentWidth(m_header->length());
    PlaceHeader();
}
