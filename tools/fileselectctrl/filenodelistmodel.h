// The model of a result browser's file list: one row per entry of the
// pane's item vector, in the vector's order, six columns. Nothing is copied:
// every text is computed from the entry's record when a view asks for it,
// and NodeRole gives the entry's CNode* back.
//
// The vector belongs to the pane, which may share it with a worker under its
// lock. The model takes that lock only to read an element; the pane changes
// the vector and then tells the model (Reset, or the layout signals around a
// sort), never while holding the lock.
#pragma once

#include <QAbstractTableModel>
#include <QMetaType>

#include <mutex>
#include <string>
#include <vector>

#include "filesystem/node.h"

class iProfile;

Q_DECLARE_METATYPE(CNode*)

class CFileNodeListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column : int {
        COLUMN_IMAGE = 0,
        COLUMN_NAME = 1,
        COLUMN_SIZE = 2,
        COLUMN_TYPE = 3,
        COLUMN_CREATED = 4,
        COLUMN_MODIFIED = 5,
        COLUMN_COUNT = 6,
    };
    enum Role : int {
        // The entry's CNode*.
        NodeRole = Qt::UserRole + 1,
    };

    explicit CFileNodeListModel(QObject* parent = nullptr);

    // The vector shown (null for none) and the lock that guards it (null
    // when nothing else reads it); resets the model.
    void SetItems(std::vector<CNode*>* items, std::mutex* lock);
    [[nodiscard]] std::vector<CNode*>* GetItems() const { return m_items; }
    [[nodiscard]] std::mutex* GetLock() const { return m_lock; }
    // The vector's contents changed as a whole.
    void Reset();
    // The entry of a row; null outside the vector.
    [[nodiscard]] CNode* NodeAt(int row) const;

    // A cell's text from the record's valid fields; empty where the field is
    // not valid.
    [[nodiscard]] static std::string GetDisplayText(const iProfile* profile, int column);
    // The index in the shared icon list of an entry's icon: the category
    // icons for the Type view's folders, else the icon of its name.
    [[nodiscard]] static int GetIconIndex(const CNode* node);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Around a reorder of the vector: rows keep their numbers, so the
    // selection stays on its row as it always has.
    void BeginReorder();
    void EndReorder();

private:
    std::vector<CNode*>* m_items = nullptr;
    std::mutex* m_lock = nullptr;
};
