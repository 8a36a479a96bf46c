#include "app/TestUpload.h"

#include <gtest/gtest.h>

TEST(TestUpload, UrlEncodesEveryValue) {
    EXPECT_EQ(TestUpload::BuildUrl("https://srv/upload", "123456", "S 1&x=y", "/home/p/a b&typ=CZ.txt"),
              "https://srv/upload?vertnr=123456&stpnr=-1&typ=TD&session-id=S%201%26x%3Dy"
              "&filename=a%20b%26typ%3DCZ.txt&longfilename=%2Fhome%2Fp%2Fa%20b%26typ%3DCZ.txt");
    // Not logged in, no contract: the keys stay, their values empty.
    EXPECT_EQ(TestUpload::BuildUrl("", "", "", "/x"),
              "?vertnr=&stpnr=-1&typ=TD&session-id=&filename=x&longfilename=%2Fx");
}
