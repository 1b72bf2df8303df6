// The order of result entries for the report view's column headers and for
// the Type view's extension groups: one of eight keys, either direction.
//
// Compare answers as the columns always have: an entry that lacks the key's
// field (a carved file has no times) is "equal" to everything, so Compare
// alone is not a strict weak order and no standard sort may be handed it.
// Sort is the one way to sort with it: the entries that have the field are
// ordered by Compare, those that lack it keep their relative order after
// them.
//
// Names compare with ASCII letters folded to one case over their UTF-8
// bytes; other letters (é, Ä, Cyrillic) are compared as their bytes, not
// folded.
#pragma once

#include <vector>

class CNode;

enum SortKey : int {
    SORT_KEY_NAME = 0,
    SORT_KEY_SIZE = 1,
    SORT_KEY_EXTENSION = 2,
    SORT_KEY_CREATION_TIME = 3,
    SORT_KEY_WRITE_TIME = 4,
    SORT_KEY_ACCESS_TIME = 5,
    SORT_KEY_ATTRIBUTES = 6,
    SORT_KEY_STATUS = 7,
};

constexpr int kSortKeyCount = 8;

class CSorter {
public:
    CSorter() = default;

    // A key outside 0 to 7 is a caller's error; Compare then answers false.
    void SetKey(int key);
    void SetDescending(int descending) { m_descending = descending; }
    [[nodiscard]] int GetKey() const { return m_key; }
    [[nodiscard]] int IsDescending() const { return m_descending; }

    // True when a goes before b: both have the key's field and a's value is
    // the smaller (ascending) or the larger (descending).
    [[nodiscard]] bool Compare(const CNode* a, const CNode* b) const;

    // Whether the entry carries the key's field.
    [[nodiscard]] bool HasKeyField(const CNode* node) const;

    // Stable: entries with the field in order, then those without it, each
    // group keeping its earlier relative order where values are equal.
    void Sort(std::vector<CNode*>& items) const;

private:
    int m_key = SORT_KEY_NAME;
    int m_descending = 0;
};
