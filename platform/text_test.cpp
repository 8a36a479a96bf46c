/*
 * Pins down the edge cases of the text helpers: text of nothing but white space, empty parts when
 * splitting, a fixed time zone for local times, and the bytes left in a string's buffer after
 * clearing.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Text, TrimSpaceRemovesWhiteSpaceAround) {
    EXPECT_EQ(platform::trim_space(" \t eur \r\n\v\f"), "eur");
    EXPECT_EQ(platform::trim_space("a b"), "a b");
    EXPECT_EQ(platform::trim_space(" \r\n "), "");
    EXPECT_EQ(platform::trim_space(""), "");
}

TEST(Text, SplitKeepsEmptyParts) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(platform::split_text("123;;000456;abc", ';'), (V{"123", "", "000456", "abc"}));
    // No separator still gives one part, so the result has at least one element.
    EXPECT_EQ(platform::split_text("", ';'), (V{""}));
    EXPECT_EQ(platform::split_text("a;", ';'), (V{"a", ""}));
}

TEST(Text, LocalTimeInTheGivenForm) {
    ::setenv("TZ", "Europe/Zurich", 1);
    ::tzset();
    // Zurich is one hour ahead of UTC on this winter date, hence 13:00 below.
    std::time_t t = 1425211200; // 1 March 2015, 12:00 UTC
    EXPECT_EQ(platform::local_time_text("%Y%m%d:%H%M%S", t), "20150301:130000");
    EXPECT_EQ(platform::local_time_text("%d.%m.%Y", t), "01.03.2015");
    EXPECT_EQ(platform::local_time_text("%Y%m%d").size(), 8u);
}

TEST(Text, SecureClearLeavesNoByteOfTheOldContent) {
    for (std::string geheim : {std::string("kurz"), std::string(100, 'k') + "ennwort"}) {
        // Room for the longest case, 107 + 12 characters, so that the append does not move the
        // text to another buffer.
        geheim.reserve(256);
        geheim += "-langer Rest";
        geheim.resize(4); // the rest still lies in the buffer behind the end
        const char* puffer = geheim.data();
        const std::size_t kapazitaet = geheim.capacity();
        platform::secure_clear(geheim);
        EXPECT_TRUE(geheim.empty());
        ASSERT_EQ(geheim.data(), puffer); // the same buffer, now only zeros
        EXPECT_EQ(std::string(puffer, kapazitaet), std::string(kapazitaet, '\0'));
    }
}
