// The pictures of a file list pane's thumbnail view, by item index.
//
// One entry per index the worker has processed: the entry it was made for
// and its picture, or a null picture when none could be made (an entry
// that is no picture, too large, unreadable), so that it is not asked for
// again. At most kCapacity entries are kept; the least recently used one
// goes first, and painting a cell counts as a use, so the cells on screen
// stay. Eighty by eighty pixels of ARGB are 25 KB, so the cap holds the
// cache near 50 MB however many cells a user scrolls past.
//
// Not thread-safe: the pane guards it with its lock.
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

class CNode;

// One cache entry: the entry and its picture, null when none could be made.
struct ITEM_INFO {
    CNode* node = nullptr;
    QImage picture;
    // The bytes the picture was made of were read, but from where the tree
    // could only guess or from a disk that may hold other bytes there: the
    // picture may be another file's.
    bool caution = false;
    std::string reason{};  // why, as the extraction said; empty without caution
};

// The longest side of a picture.
constexpr int kThumbnailSide = 80;

// The size of the picture made from an image of this size: an image below
// 80 pixels both ways keeps its size; otherwise the longer side becomes 80
// and the other shrinks in proportion (rounded down, at least 1). Empty for
// an empty size.
[[nodiscard]] QSize ThumbnailSize(const QSize& image);

class CThumbnailCache {
public:
    static constexpr size_t kCapacity = 2000;

    explicit CThumbnailCache(size_t capacity = kCapacity) : m_capacity(capacity) {}

    // Whether the index has an entry; not a use.
    [[nodiscard]] bool Contains(unsigned index) const { return m_entries.count(index) != 0; }
    // The entry of the index, not a use; null for none.
    [[nodiscard]] const ITEM_INFO* Peek(unsigned index) const;
    // The entry of the index, now the most recently used; null for none.
    const ITEM_INFO* Find(unsigned index);
    // Sets the entry of the index, the most recently used; beyond the
    // capacity the least recently used entry goes.
    void Insert(unsigned index, ITEM_INFO info);
    void Clear();
    [[nodiscard]] size_t GetCount() const { return m_entries.size(); }

private:
    struct Slot {
        ITEM_INFO info;
        std::list<unsigned>::iterator use;
    };

    size_t m_capacity;
    std::unordered_map<unsigned, Slot> m_entries;
    std::list<unsigned> m_uses;  // most recently used first
};
