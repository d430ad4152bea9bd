// Renders the program's icon (the logo on a dark disc, which reads on light and dark
// panels) as PNG files for the desktop's icon theme: icons OUT_DIR SVG SIZE...
// writes OUT_DIR/SIZExSIZE/apps/tolvane-downloader.png for each size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "minimal");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: icons OUT_DIR SVG SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(2));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "icons: cannot read %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    for (int i = 3; i < arguments.size(); ++i) {
        const int size = arguments.at(i).toInt();
        if (size <= 0)
            return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString folder = QString("%1/%2x%2/apps").arg(arguments.at(1)).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + "/tolvane-downloader.png")) {
            std::fprintf(stderr, "icons: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
