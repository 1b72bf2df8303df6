/*
 * Scales image sizes for thumbnails and keeps a least-recently-used cache: a hash map finds the
 * slot of an index, a list holds the same indices in order of use, and each slot keeps its
 * iterator into that list, so both must change together.
 */
#include "tools/fileselectctrl/thumbnailcache.h"

#include <algorithm>
#include <cstdint>
#include <utility>

QSize ThumbnailSize(const QSize& image) {
    const int w = image.width();
    const int h = image.height();
    if (w <= 0 || h <= 0) return {};
    if (w < kThumbnailSide && h < kThumbnailSide) return image;
    // 64 bits keep side * 80 from overflowing; an image of 4000 x 1000 becomes 80 x 20.
    const int64_t longer = std::max(w, h);
    const auto shorter = [longer](int side) {
        return std::max(1, static_cast<int>(int64_t{side} * kThumbnailSide / longer));
    };
    return w >= h ? QSize(kThumbnailSide, shorter(h)) : QSize(shorter(w), kThumbnailSide);
}

const ITEM_INFO* CThumbnailCache::Peek(unsigned index) const {
    auto it = m_entries.find(index);
    return it == m_entries.end() ? nullptr : &it->second.info;
}

const ITEM_INFO* CThumbnailCache::Find(unsigned index) {
    auto it = m_entries.find(index);
    if (it == m_entries.end()) return nullptr;
    // splice relinks the list node without copying it, so the stored iterator stays valid.
    m_uses.splice(m_uses.begin(), m_uses, it->second.use);
    return &it->second.info;
}

void CThumbnailCache::Insert(unsigned index, ITEM_INFO info) {
    auto it = m_entries.find(index);
    if (it != m_entries.end()) {
        it->second.info = std::move(info);
        m_uses.splice(m_uses.begin(), m_uses, it->second.use);
        return;
    }
    m_uses.push_front(index);
    m_entries.emplace(index, Slot{std::move(info), m_uses.begin()});
    // With a capacity of 0 the new entry itself goes at once.
    while (m_entries.size() > m_capacity && !m_uses.empty()) {
        m_entries.erase(m_uses.back());
        m_uses.pop_back();
    }
}

void CThumbnailCache::Clear() {
    m_entries.clear();
    m_uses.clear();
}
