// Where the message box puts its parts, and what each kind offers: plain
// tables, no window.
#include <gtest/gtest.h>

#include "app/messageboxplus.h"

TEST(MessageBoxLayout, PlacesPartsInTheFixedClientArea) {
    const MessageBoxLayout l = ComputeMessageBoxLayout(CMessageBoxPlus::kClientWidth, CMessageBoxPlus::kClientHeight);
    EXPECT_EQ(l.ok, QRect(144, 127, 80, 30));
    EXPECT_EQ(l.yes, QRect(62, 127, 80, 30));
    EXPECT_EQ(l.no, QRect(236, 127, 80, 30));
    EXPECT_EQ(l.text, QRect(112, 30, 230, 70));
    EXPECT_EQ(l.picture, QRect(25, 35, 64, 64));
    // Everything lies inside the box, and the text clears the picture.
    const QRect client(0, 0, CMessageBoxPlus::kClientWidth, CMessageBoxPlus::kClientHeight);
    for (const QRect& r : {l.ok, l.yes, l.no, l.text, l.picture}) EXPECT_TRUE(client.contains(r));
    EXPECT_LT(l.picture.right(), l.text.left());
}

TEST(MessageBoxLayout, DividesTowardZero) {
    const MessageBoxLayout l = ComputeMessageBoxLayout(371, 100);
    EXPECT_EQ(l.ok.x(), 185 - 40);
    EXPECT_EQ(l.yes.x(), 92 - 30);
    EXPECT_EQ(l.no.x(), 185 + 92 - 40);
    EXPECT_EQ(l.text.x(), 185 - 92 + 20);
    EXPECT_EQ(l.ok.y(), 60);
}

struct KindRow {
    MessageBoxPlusType kind;
    int picture;
    bool question;
};

class MessageBoxKinds : public ::testing::TestWithParam<KindRow> {};

TEST_P(MessageBoxKinds, GiveTheirPictureAndButtons) {
    const MessageBoxKind k = DescribeMessageBoxKind(GetParam().kind);
    EXPECT_EQ(k.picture, GetParam().picture);
    EXPECT_EQ(k.question, GetParam().question);
}

INSTANTIATE_TEST_SUITE_P(All, MessageBoxKinds,
                         ::testing::Values(KindRow{MSGBOX_INFO, 300, false}, KindRow{MSGBOX_WARNING, 298, false},
                                           KindRow{MSGBOX_ERROR, 299, false}, KindRow{MSGBOX_QUESTION, 297, true},
                                           KindRow{MessageBoxPlusType(7), 0, false}));

TEST(MessageBoxResults, KeepTheirNumbers) {
    // Callers compare with 2 and 3 directly.
    EXPECT_EQ(MSGBOX_RESULT_OK, 1);
    EXPECT_EQ(MSGBOX_RESULT_YES, 2);
    EXPECT_EQ(MSGBOX_RESULT_NO, 3);
}
