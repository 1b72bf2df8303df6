#include "tools/fileselectctrl/sorter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/uiapi/uiassert.h"

namespace {

// The field each key needs in both entries.
constexpr int kKeyField[kSortKeyCount] = {
    PROFILE_FIELD_NAME,          PROFILE_FIELD_SIZE,       PROFILE_FIELD_NAME,       PROFILE_FIELD_CREATION_TIME,
    PROFILE_FIELD_WRITE_TIME,    PROFILE_FIELD_ACCESS_TIME, PROFILE_FIELD_ATTRIBUTES, PROFILE_FIELD_STATUS,
};

// An extension is compared on at most this many bytes, dot included.
constexpr size_t kMaxExtension = 255;

std::string_view NameOf(const iProfile* profile) {
    const char* name = profile->GetName();
    return name ? std::string_view(name) : std::string_view();
}

std::string_view ExtensionOf(const iProfile* profile) {
    const std::string_view name = NameOf(profile);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot, kMaxExtension);
}

unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// <0, 0, >0 as a is below, equal to or above b, ASCII letters folded.
int CompareFolded(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <typename T>
int CompareValues(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

FILETIME TimeOf(const iProfile* profile, int key) {
    FILETIME time = 0;
    if (key == SORT_KEY_CREATION_TIME) profile->GetCreationTime(&time);
    if (key == SORT_KEY_WRITE_TIME) profile->GetWriteTime(&time);
    if (key == SORT_KEY_ACCESS_TIME) profile->GetAccessTime(&time);
    return time;
}

// Three-way comparison of two profiles by a key that both carry.
int CompareByKey(const iProfile* a, const iProfile* b, int key) {
    switch (key) {
        case SORT_KEY_NAME:
            return CompareFolded(NameOf(a), NameOf(b));
        case SORT_KEY_SIZE:
            return CompareValues(static_cast<uint64_t>(a->GetSize()), static_cast<uint64_t>(b->GetSize()));
        case SORT_KEY_EXTENSION:
            return CompareFolded(ExtensionOf(a), ExtensionOf(b));
        case SORT_KEY_CREATION_TIME:
        case SORT_KEY_WRITE_TIME:
        case SORT_KEY_ACCESS_TIME:
            return CompareValues(TimeOf(a, key), TimeOf(b, key));
        case SORT_KEY_ATTRIBUTES:
            return CompareValues(a->GetAttributes(), b->GetAttributes());
        case SORT_KEY_STATUS:
            return CompareValues(static_cast<uint16_t>(a->GetStatus()), static_cast<uint16_t>(b->GetStatus()));
        default:
            return 0;
    }
}

const iProfile* ProfileOf(const CNode* node) { return node ? node->GetProfile() : nullptr; }

}  // namespace

void CSorter::SetKey(int key) {
    UI_ASSERT(key >= 0 && key < kSortKeyCount);
    m_key = key;
}

bool CSorter::HasKeyField(const CNode* node) const {
    if (m_key < 0 || m_key >= kSortKeyCount) return false;
    const iProfile* profile = ProfileOf(node);
    return profile && (profile->GetValidFields() & kKeyField[m_key]) != 0;
}

bool CSorter::Compare(const CNode* a, const CNode* b) const {
    if (!HasKeyField(a) || !HasKeyField(b)) return false;
    const int order = CompareByKey(ProfileOf(a), ProfileOf(b), m_key);
    return m_descending ? order > 0 : order < 0;
}

namespace {

// One entry as the sort sees it: its value read once, so that the sort
// itself touches no record. A text key keeps its first eight bytes, folded,
// as a number (most comparisons end there) and the text for the rest.
struct SortEntry {
    uint64_t value;
    const char* text;
    uint32_t length;
    uint32_t index;  // position before the sort: equal values keep their order
    CNode* node;
};

constexpr size_t kPrefixBytes = 8;

uint64_t FoldedPrefix(std::string_view text) {
    uint64_t prefix = 0;
    for (size_t i = 0; i < kPrefixBytes; ++i) {
        const unsigned char c = i < text.size() ? FoldAscii(static_cast<unsigned char>(text[i])) : 0;
        prefix = (prefix << 8) | c;
    }
    return prefix;
}

SortEntry MakeSortEntry(CNode* node, int key, uint32_t index) {
    const iProfile* profile = node->GetProfile();
    SortEntry entry{0, nullptr, 0, index, node};
    if (key == SORT_KEY_NAME || key == SORT_KEY_EXTENSION) {
        const std::string_view text = key == SORT_KEY_NAME ? NameOf(profile) : ExtensionOf(profile);
        entry.value = FoldedPrefix(text);
        entry.text = text.data();
        entry.length = static_cast<uint32_t>(text.size());
    } else if (key == SORT_KEY_SIZE) {
        entry.value = static_cast<uint64_t>(profile->GetSize());
    } else if (key == SORT_KEY_ATTRIBUTES) {
        entry.value = profile->GetAttributes();
    } else if (key == SORT_KEY_STATUS) {
        entry.value = profile->GetStatus();
    } else {
        entry.value = TimeOf(profile, key);
    }
    return entry;
}

// The same three-way answer as CompareByKey, from the values read.
int CompareSortEntries(const SortEntry& a, const SortEntry& b, bool text) {
    if (a.value != b.value) return a.value < b.value ? -1 : 1;
    if (!text || a.length <= kPrefixBytes || b.length <= kPrefixBytes) {
        // Equal prefixes: no name holds a NUL, so a text shorter than the
        // prefix has the other's length too.
        return text ? CompareValues(a.length, b.length) : 0;
    }
    return CompareFolded(std::string_view(a.text + kPrefixBytes, a.length - kPrefixBytes),
                         std::string_view(b.text + kPrefixBytes, b.length - kPrefixBytes));
}

}  // namespace

void CSorter::Sort(std::vector<CNode*>& items) const {
    // Entries with the field go first, ordered as Compare orders them (on
    // them it is a strict weak order); the others all compare equal and
    // keep their order after them.
    std::vector<SortEntry> keyed;
    std::vector<CNode*> without;
    keyed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (HasKeyField(items[i])) {
            keyed.push_back(MakeSortEntry(items[i], m_key, static_cast<uint32_t>(i)));
        } else {
            without.push_back(items[i]);
        }
    }
    const bool text = m_key == SORT_KEY_NAME || m_key == SORT_KEY_EXTENSION;
    const bool descending = m_descending != 0;
    std::sort(keyed.begin(), keyed.end(), [text, descending](const SortEntry& a, const SortEntry& b) {
        const int order = CompareSortEntries(a, b, text);
        if (order != 0) return descending ? order > 0 : order < 0;
        return a.index < b.index;
    });
    size_t out = 0;
    for (const SortEntry& entry : keyed) items[out++] = entry.node;
    for (CNode* node : without) items[out++] = node;
}
