// A card in a reader holding one picture, listed as the machine's one disk,
// for the tests that preview or picture a file of a disk that then goes:
//
//   ListedPictureCard card(jpeg);          // listed; its device is m_devices[0]
//   QVERIFY(card.Listed());
//   ... the picture's runs start at ListedPictureCard::kPictureSector ...
//   card.Unplug();                         // gone, and the disks listed again
//
// The lists are cleared and the injection undone when it goes.
#pragma once

#include <QByteArray>

#include <cstdint>

#include "device/deviceenumerator.h"
#include "support/injecteddiskset.h"

class ListedPictureCard {
public:
    static constexpr uint64_t kSectors = 64;
    static constexpr uint64_t kPictureSector = 16;

    // "CARD" at its start, the picture from kPictureSector on.
    explicit ListedPictureCard(const QByteArray& picture);
    ~ListedPictureCard();
    ListedPictureCard(const ListedPictureCard&) = delete;
    ListedPictureCard& operator=(const ListedPictureCard&) = delete;

    // Whether the card was written (the picture fits) and the disks listed.
    [[nodiscard]] bool Listed() const { return m_listed; }
    // The card taken out of the reader, and the disks listed again.
    void Unplug();

private:
    void List();

    InjectedDiskSet m_disks;
    CDeviceEnumerator m_enumerator;
    bool m_listed = false;
};
