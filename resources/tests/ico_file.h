// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QRgb>

#include <string>
#include <vector>

// A reading of .ico files of our own, independent of Qt's plugin, so that the
// tests can check the stored bits themselves: directory fields, header fields,
// palette, colour indexes and the AND mask.
namespace vexlo::test {

struct IcoImage
{
    // From the directory entry; 0 in a size byte means 256.
    int entryWidth = 0;
    int entryHeight = 0;
    int entryColours = 0;
    int entryPlanes = 0;
    int entryBitCount = 0;
    // From the image's BITMAPINFOHEADER; height is half of the stored one,
    // which counts the colour rows and the mask rows.
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::vector<QRgb> palette;
    // Top-down, width * height each.
    std::vector<int> index;
    std::vector<bool> masked;

    int colourIndex(int x, int y) const { return index[y * width + x]; }
    bool transparent(int x, int y) const { return masked[y * width + x]; }
};

struct IcoFile
{
    std::vector<IcoImage> images;
    // Empty when the file was read whole; otherwise what was wrong with it.
    std::string error;
};

// Reads `data` as an icon file of palette images (1, 4 or 8 bits per pixel).
// Stops at the first fault: a wrong file type, an image outside the file, an
// image whose stated size does not match its header and rows.
IcoFile readIco(const QByteArray &data);

} // namespace vexlo::test
