// SPDX-License-Identifier: MIT
#include "ico_file.h"

#include <cstdint>

namespace vexlo::test {

namespace {

// Builds a little-endian number from its last byte down, so the bytes 28 00 00 00 give 40. The
// cast to unsigned keeps a byte of 0x80 or more from being sign-extended over the others. There is
// no range check here: the caller must know that all the bytes lie within the data.
std::uint32_t le(const QByteArray &data, qsizetype at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(data[at + i]);
    return v;
}

// Rows of a DIB start on four-byte boundaries.
qsizetype rowBytes(int width, int bitCount)
{
    // Rounds the bits up to whole 32-bit units: 17 pixels take 12 bytes at 4 bits (68 bits) and 4
    // bytes at 1 bit.
    return (static_cast<qsizetype>(width) * bitCount + 31) / 32 * 4;
}

// Fills the header and pixel fields of `image` and returns an empty string, or returns the reason
// for stopping, with `image` perhaps half filled. The caller must have checked that the `size`
// bytes at `at` lie within the data.
std::string readImage(const QByteArray &data, qsizetype at, qsizetype size, IcoImage &image)
{
    // The size is tested first, so that no header field is read past the end of the entry.
    if (size < 40 || le(data, at, 4) != 40)
        return "the image header is not a 40-byte BITMAPINFOHEADER";
    image.width = static_cast<std::int32_t>(le(data, at + 4, 4));
    const auto storedHeight = static_cast<std::int32_t>(le(data, at + 8, 4));
    const int planes = static_cast<int>(le(data, at + 12, 2));
    image.bitCount = static_cast<int>(le(data, at + 14, 2));
    const auto compression = le(data, at + 16, 4);
    const auto coloursUsed = le(data, at + 32, 4);
    // A negative height marks a top-down DIB; refusing it lets the rows be read as bottom-up
    // below.
    if (image.width <= 0 || storedHeight <= 0 || storedHeight % 2 != 0)
        return "the header's size is not that of an icon image";
    image.height = storedHeight / 2;
    if (planes != 1 || compression != 0)
        return "the image is not one uncompressed plane";
    // At these depths a pixel never straddles two bytes, which the shift below relies on.
    if (image.bitCount != 1 && image.bitCount != 4 && image.bitCount != 8)
        return "the image has no palette";
    // Zero colours used means a full palette, such as 16 entries at 4 bits.
    const qsizetype paletteSize = coloursUsed != 0 ? coloursUsed : (1u << image.bitCount);
    const qsizetype colourRow = rowBytes(image.width, image.bitCount);
    const qsizetype maskRow = rowBytes(image.width, 1);
    // A 32x32 image at 4 bits needs 40 + 16 * 4 + (16 + 4) * 32 = 744 bytes. Demanding exactly
    // that keeps the palette and row reads below inside the entry.
    const qsizetype needed = 40 + paletteSize * 4 + (colourRow + maskRow) * image.height;
    if (size != needed)
        return "the entry's byte count is " + std::to_string(size) + ", its image needs " +
               std::to_string(needed);

    qsizetype p = at + 40;
    // Palette entries are stored as blue, green, red and an unused byte. The loop leaves p at the
    // first colour row.
    for (qsizetype i = 0; i < paletteSize; ++i, p += 4)
        image.palette.push_back(qRgb(static_cast<std::uint8_t>(data[p + 2]),
                                     static_cast<std::uint8_t>(data[p + 1]),
                                     static_cast<std::uint8_t>(data[p])));
    const qsizetype colours = p;
    const qsizetype mask = colours + colourRow * image.height;
    image.index.assign(static_cast<std::size_t>(image.width * image.height), 0);
    image.masked.assign(image.index.size(), false);
    for (int y = 0; y < image.height; ++y) {
        // Stored bottom-up.
        const qsizetype row = image.height - 1 - y;
        for (int x = 0; x < image.width; ++x) {
            const qsizetype bit = static_cast<qsizetype>(x) * image.bitCount;
            const auto byte = static_cast<std::uint8_t>(data[colours + row * colourRow + bit / 8]);
            // The leftmost pixel sits in the highest bits: at 4 bits, x = 2 has shift 4 and x = 3
            // has shift 0, both in byte 1.
            const int shift = 8 - image.bitCount - static_cast<int>(bit % 8);
            const int value = (byte >> shift) & ((1 << image.bitCount) - 1);
            // Possible when the header states a palette shorter than the depth allows; after this
            // check each stored index can be used on the palette directly.
            if (value >= paletteSize)
                return "a pixel's colour index is past the palette";
            image.index[static_cast<std::size_t>(y * image.width + x)] = value;
            const auto maskByte = static_cast<std::uint8_t>(data[mask + row * maskRow + x / 8]);
            image.masked[static_cast<std::size_t>(y * image.width + x)] =
                (maskByte >> (7 - x % 8)) & 1;
        }
    }
    return {};
}

} // namespace

IcoFile readIco(const QByteArray &data)
{
    IcoFile file;
    // Testing the length first keeps both reads within the data. Type 1 is an icon.
    if (data.size() < 6 || le(data, 0, 2) != 0 || le(data, 2, 2) != 1) {
        file.error = "not an icon file";
        return file;
    }
    const int count = static_cast<int>(le(data, 4, 2));
    if (data.size() < 6 + 16 * count) {
        file.error = "the directory is cut off";
        return file;
    }
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + 16 * i;
        IcoImage image;
        const auto sizeByte = [&](int offset) {
            const int v = static_cast<std::uint8_t>(data[entry + offset]);
            return v == 0 ? 256 : v;
        };
        image.entryWidth = sizeByte(0);
        image.entryHeight = sizeByte(1);
        image.entryColours = static_cast<std::uint8_t>(data[entry + 2]);
        image.entryPlanes = static_cast<int>(le(data, entry + 4, 2));
        image.entryBitCount = static_cast<int>(le(data, entry + 6, 2));
        const qsizetype size = le(data, entry + 8, 4);
        const qsizetype offset = le(data, entry + 12, 4);
        // Image data may not overlap the directory: with two images the lowest offset is 38. An
        // image may end exactly at the end of the file.
        if (offset < 6 + 16 * count || offset + size > data.size()) {
            file.error = "image " + std::to_string(i) + " lies outside the file";
            return file;
        }
        // Images read before a faulty one stay in the result, so callers must look at the error
        // before they trust the list.
        if (std::string error = readImage(data, offset, size, image); !error.empty()) {
            file.error = "image " + std::to_string(i) + ": " + error;
            return file;
        }
        file.images.push_back(std::move(image));
    }
    return file;
}

} // namespace vexlo::test
