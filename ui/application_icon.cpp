#include "ui/application_icon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace vantrel {

void SetApplicationIcon(const QString& desktopFileName) {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Read as the PNG it is, the format named rather than guessed: a guess (QIcon::addFile's
        // way) first asks every image-format plugin whether it reads the file, loading each
        // one (and libjpeg behind one of them) at every start only to use Qt's own PNG reader.
        QImageReader reader(QStringLiteral(":/icons/vantrel-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(desktopFileName);
}

}  // namespace vantrel
