// SPDX-License-Identifier: MIT
#include "pictures.h"

#include <QImageReader>

namespace vexlo::pictures {

QImage iconImage(const QString &path, QSize size)
{
    QImageReader reader(path, "ico");
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        // A failed read gives a null image, whose size is 0x0, so it matches no real size and the
        // loop goes on to the next image.
        QImage image = reader.read();
        if (image.size() == size)
            return image.convertToFormat(QImage::Format_ARGB32);
    }
    return {};
}

} // namespace vexlo::pictures
