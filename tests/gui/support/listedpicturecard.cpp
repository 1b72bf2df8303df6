#include "gui/support/listedpicturecard.h"

#include <cstring>
#include <vector>

#include "support/testfiles.h"

namespace {
constexpr uint64_t kSector = 512;
}  // namespace

ListedPictureCard::ListedPictureCard(const QByteArray& picture) {
    const uint64_t room = (kSectors - kPictureSector) * kSector;
    if (static_cast<uint64_t>(picture.size()) > room) return;
    std::vector<uint8_t> bytes(kSectors * kSector, 0);
    std::memcpy(bytes.data(), "CARD", 4);
    std::memcpy(bytes.data() + kPictureSector * kSector, picture.constData(), static_cast<size_t>(picture.size()));
    if (!WriteFileBytes(m_disks.Path("card"), bytes)) return;
    m_disks.Add("card", "Card");
    m_disks.Inject();
    List();
    m_listed = true;
}

ListedPictureCard::~ListedPictureCard() { m_enumerator.ClearLists(); }

void ListedPictureCard::Unplug() {
    m_disks.Unplug("card");
    m_disks.Inject();
    List();
}

void ListedPictureCard::List() {
    m_enumerator.ClearLists();
    m_enumerator.EnumDevices();
}
