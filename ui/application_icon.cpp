#include "ui/application_icon.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <array>
#include <cstddef>

#include "ui/run_beside.h"

namespace vantrel {
namespace {

constexpr std::array kSizes{16, 24, 32, 48, 64, 128, 256};

using Images = std::array<QImage, kSizes.size()>;

void ReadImages(Images& images) {
    for (std::size_t at = 0; at < kSizes.size(); ++at) {
        // Read as the PNG it is, the format named rather than guessed: a guess (QIcon::addFile's
        // way) first asks every image-format plugin whether it reads the file, loading each
        // one (and libjpeg behind one of them) only to use Qt's own PNG reader.
        QImageReader reader(QStringLiteral(":/icons/vantrel-%1.png").arg(kSizes[at]), "png");
        reader.setAutoDetectImageFormat(false);
        // In the form a pixmap keeps, so that only a copy is left for the window's thread.
        images[at] = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

}  // namespace

void SetApplicationIcon(const QString& desktopFileName) {
    // Seven sizes, all of which the window system gets when the window is made: decoding them
    // takes about a millisecond, as long as it takes for the font files, faces and shaping of
    // the application's font to load, which each window needs for its first text anyway.
    Images images;
    RunBeside(
        [&images] { ReadImages(images); },
        [] { [[maybe_unused]] const int height = QFontMetrics(QApplication::font()).height(); });
    QIcon icon;
    for (const QImage& image : images) {
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(desktopFileName);
}

}  // namespace vantrel
