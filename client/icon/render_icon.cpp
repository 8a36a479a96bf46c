// Build tool: renders the client's icon from its SVG into the PNG sizes of the freedesktop icon
// theme, so that the drawing has one source and every size is drawn from it, not scaled from another.
//   render_icon SVG OUTDIR SIZE...   writes OUTDIR/<n>x<n>/apps/trnvl_cl.png for every size n
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icon SVG OUTDIR SIZE...\n");
        return 2;
    }
    // Paths and shapes only, drawn into images: no application object, no display, no runtime folder.
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: %s is not a valid SVG drawing\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        int n = std::atoi(argv[i]);
        if (n <= 0 || n > 1024) {
            std::fprintf(stderr, "render_icon: bad size %s\n", argv[i]);
            return 2;
        }
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        QString dir = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(n);
        QString file = dir + QStringLiteral("/trnvl_cl.png");
        if (!QDir().mkpath(dir) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
