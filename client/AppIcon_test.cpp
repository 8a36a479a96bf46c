#include "client/AppIcon.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

// Every size of the icon theme is embedded, each drawn from the drawing at its own size: the
// rounded corners stay clear, the middle is covered.
TEST(AppIcon, EverySizeOfTheThemeIsEmbeddedAndDrawn) {
    QIcon icon = client_icon();
    QList<QSize> sizes = icon.availableSizes();
    for (int n : {16, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(n, n))) << n;
        QImage image = icon.pixmap(QSize(n, n)).toImage();
        ASSERT_EQ(image.size(), QSize(n, n)) << n;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << n;
        EXPECT_EQ(qAlpha(image.pixel(n / 2, n / 2)), 255) << n;
    }
}
