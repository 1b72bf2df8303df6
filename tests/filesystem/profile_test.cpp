#include "filesystem/profile.h"

#include <gtest/gtest.h>

namespace {

TEST(IsUnsafePathComponent, NamesRecoveryMustNotUseAsPaths) {
    struct Case {
        const char* name;
        bool unsafe;
    };
    const Case cases[] = {
        {nullptr, true}, {"", true}, {".", true}, {"..", true}, {"a/b", true}, {"a\x01", true},
        {"tab\there", true}, {"del\x7F", true}, {"...", false}, {".hidden", false}, {"a\\b", false},
        {"caf\xC3\xA9.txt", false}, {"report.pdf", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUnsafePathComponent(c.name), c.unsafe) << (c.name ? c.name : "null");
}

}  // namespace
