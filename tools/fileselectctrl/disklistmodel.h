// The model of the partition list: one row per found partition, in the
// order the pages put them, five columns. The rows point at the pages'
// records and own none of them: a page empties the rows (RemoveAllRows)
// before it frees the records, so no view reads a freed one.
// PartitionRole gives the record back.
#pragma once

#include <QAbstractTableModel>
#include <QMetaType>

#include <string>
#include <vector>

#include "filesystem/searchedpartitioninfo.h"

Q_DECLARE_METATYPE(CSearchedPartitionInfo*)

class CDiskListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column : int {
        COLUMN_IMAGE = 0,
        COLUMN_PARTITION = 1,
        COLUMN_SYSTEM_TYPE = 2,
        COLUMN_SIZE = 3,
        COLUMN_START_LBA = 4,
        COLUMN_COUNT = 5,
    };
    enum Role : int {
        // The row's CSearchedPartitionInfo*.
        PartitionRole = Qt::UserRole + 1,
    };

    explicit CDiskListModel(QObject* parent = nullptr);

    void AppendRow(CSearchedPartitionInfo* partition);
    void RemoveAllRows();
    [[nodiscard]] const std::vector<CSearchedPartitionInfo*>& GetRows() const { return m_rows; }
    // The row's record; null outside the rows.
    [[nodiscard]] CSearchedPartitionInfo* PartitionAt(int row) const;
    // The row's check state changed.
    void RowChanged(int row);
    // Index of the partition icon in the shared icon list; -1 for none.
    void SetIconIndex(int index);

    // A cell's text for a record.
    [[nodiscard]] static std::string GetCellText(const CSearchedPartitionInfo& partition, int column);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<CSearchedPartitionInfo*> m_rows;
    int m_iconIndex = -1;
};
