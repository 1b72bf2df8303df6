#include "tools/fileselectctrl/disklistmodel.h"

#include <QIcon>

#include <cstdio>

#include "device/devicetext.h"
#include "tools/api/api.h"
#include "tools/fileselectctrl/stripedlistview.h"
#include "tools/uiapi/iconregistry.h"

namespace {

// "Partiton" is how the program has always spelt it.
const char* const kColumnTitles[CDiskListModel::COLUMN_COUNT] = {
    "", "Partiton", "System Type", "Partition Size", "Start LBA",
};

}  // namespace

CDiskListModel::CDiskListModel(QObject* parent) : QAbstractTableModel(parent) {}

void CDiskListModel::AppendRow(CSearchedPartitionInfo* partition) {
    const int row = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.push_back(partition);
    endInsertRows();
}

void CDiskListModel::RemoveAllRows() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

CSearchedPartitionInfo* CDiskListModel::PartitionAt(int row) const {
    return row >= 0 && static_cast<size_t>(row) < m_rows.size() ? m_rows[static_cast<size_t>(row)] : nullptr;
}

void CDiskListModel::RowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
}

void CDiskListModel::SetIconIndex(int index) {
    m_iconIndex = index;
    if (!m_rows.empty()) emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, 0), {Qt::DecorationRole});
}

std::string CDiskListModel::GetCellText(const CSearchedPartitionInfo& partition, int column) {
    switch (column) {
        case COLUMN_PARTITION:
            return partition.GetName();
        case COLUMN_SYSTEM_TYPE:
            return GetFileSystemName(partition.m_fsType);
        case COLUMN_SIZE:
            return FormatSectorSize(partition.m_sectorCount);
        case COLUMN_START_LBA: {
            // Only the low 32 bits, as the list has always shown it.
            char text[16];
            std::snprintf(text, sizeof text, "%lu",
                          static_cast<unsigned long>(static_cast<uint32_t>(partition.m_clusterBaseSector)));
            return text;
        }
        default:
            return {};
    }
}

int CDiskListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CDiskListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant CDiskListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    CSearchedPartitionInfo* partition = PartitionAt(index.row());
    if (role == PartitionRole) return QVariant::fromValue(partition);
    if (!partition) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(GetCellText(*partition, index.column()));
        case StripedListRole::Check:
            if (index.column() == COLUMN_IMAGE) return static_cast<int>(partition->m_checkState);
            return {};
        case Qt::DecorationRole:
            if (index.column() == COLUMN_IMAGE && m_iconIndex >= 0) return CIconRegistry::Instance().Icon(m_iconIndex);
            return {};
        default:
            return {};
    }
}

QVariant CDiskListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT) return {};
    return QString::fromLatin1(kColumnTitles[section]);
}
