// SPDX-License-Identifier: MIT
#include "pictures.h"

#include "ico_file.h"

#include <QFile>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using vexlo::test::IcoFile;
using vexlo::test::IcoImage;
using vexlo::test::readIco;
namespace pictures = vexlo::pictures;

namespace {

// The standard 16-colour Windows palette.
const std::vector<QRgb> windowsPalette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};
// Indexes into windowsPalette, compared with colourIndex below. They mean black and white only
// while the icon's own palette equals that table, which HoldsItsTwoSizesIn16ColoursWithAMask
// checks.
constexpr int black = 0;
constexpr int white = 15;

// Takes embedded ":/" paths and paths on disk alike. A file that cannot be opened gives an empty
// array, the same as an empty file, so callers check for emptiness.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QString sourceFile(const char *name)
{
    // VEXLO_RESOURCES_DIR has to be a string literal, since it is joined to "/" at compile time.
    return QStringLiteral(VEXLO_RESOURCES_DIR "/") + QLatin1String(name);
}

// The icon as the program has it embedded.
IcoFile embedded(const QString &path)
{
    const QByteArray data = readAll(path);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros only work in functions that
    // return void. Reading goes on with the empty data, so each test asserts on the error text
    // before it uses the images.
    EXPECT_FALSE(data.isEmpty()) << path.toStdString() << " is not embedded";
    return readIco(data);
}

// What a pixel of an icon image shows: its palette colour, or nothing.
QRgb shown(const IcoImage &image, int x, int y)
{
    // The alpha byte is forced to 255, so index 9 of windowsPalette gives 0xffff0000. A masked
    // pixel gives 0 whatever its index, the value to which expectSamePixels also brings
    // transparent pixels.
    return image.transparent(x, y) ? 0u : image.palette[image.colourIndex(x, y)] | 0xff000000u;
}

// Compares a decoded picture, pixel by pixel, with what the icon image shows
// at `scale` times its size, each of its pixels a square block. Fully
// transparent pixels compare equal whatever their colour.
void expectSamePixels(const QImage &decoded, const IcoImage &image, int scale = 1)
{
    // The size checks come first because they keep x / scale and y / scale inside the icon image.
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_EQ(decoded.width(), image.width * scale);
    ASSERT_EQ(decoded.height(), image.height * scale);
    const QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (int y = 0; y < decoded.height(); ++y) {
        for (int x = 0; x < decoded.width(); ++x) {
            QRgb got = argb.pixel(x, y);
            // A fully transparent pixel may still carry colour bits, such as 0x00ffffff, which
            // would differ from the 0 of shown().
            if (qAlpha(got) == 0)
                got = 0;
            // Whole-number division maps each block to its source pixel: at scale 3, x 0 to 2 read
            // column 0 and x 47 reads column 15.
            const QRgb expected = shown(image, x / scale, y / scale);
            // The count is raised for every differing pixel, but only the first five are printed;
            // the check after the loops reports the total.
            if (got != expected && differing++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got
                              << ", the icon shows " << expected;
        }
    }
    EXPECT_EQ(differing, 0);
}

struct IconCase
{
    const char *name;
    QString path;
    // In the order of the images in the file, as they are compared index by index.
    std::array<QSize, 2> sizes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IconCase.
void PrintTo(const IconCase &c, std::ostream *os)
{
    *os << c.name;
}

class IconFileTest : public testing::TestWithParam<IconCase>
{};

TEST_P(IconFileTest, EmbeddedFileIsTheCheckedInOne)
{
    const QByteArray inProgram = readAll(GetParam().path);
    // Without this, two files that both failed to open would compare equal as empty arrays.
    ASSERT_FALSE(inProgram.isEmpty());
    EXPECT_EQ(inProgram, readAll(sourceFile(GetParam().name)));
}

TEST_P(IconFileTest, HoldsItsTwoSizesIn16ColoursWithAMask)
{
    const IcoFile file = embedded(GetParam().path);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.images.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const IcoImage &image = file.images[i];
        const QSize size = GetParam().sizes[i];
        // An icon file states each size twice, in the directory entry and in the image's header,
        // so both are checked.
        EXPECT_EQ(image.entryWidth, size.width());
        EXPECT_EQ(image.entryHeight, size.height());
        EXPECT_EQ(image.width, size.width());
        EXPECT_EQ(image.height, size.height());
        EXPECT_EQ(image.entryColours, 16);
        EXPECT_EQ(image.entryPlanes, 1);
        EXPECT_EQ(image.entryBitCount, 4);
        EXPECT_EQ(image.bitCount, 4);
        EXPECT_EQ(image.palette, windowsPalette);
    }
}

// Qt's ico plugin, which the windows use, must see the same pixels as the
// stored bits say: this catches a mask or row padded wrongly.
TEST_P(IconFileTest, QtReadsTheSamePixels)
{
    const IcoFile file = embedded(GetParam().path);
    ASSERT_EQ(file.error, "");
    for (const IcoImage &image : file.images) {
        SCOPED_TRACE(image.width);
        const QImage decoded =
            pictures::iconImage(GetParam().path, QSize(image.width, image.height));
        ASSERT_FALSE(decoded.isNull());
        expectSamePixels(decoded, image);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , IconFileTest,
    testing::Values(IconCase{"vexlo.ico", pictures::programIcon, {QSize(32, 32), QSize(16, 16)}},
                    IconCase{
                        "sormikursori.ico", pictures::handCursor, {QSize(32, 32), QSize(17, 22)}}),
    [](const testing::TestParamInfo<IconCase> &caseInfo) {
        // Test names may hold only letters, digits and underscores, so the file name with its dot
        // will not do. They must also be unique: a third case would need a name of its own here.
        return caseInfo.index == 0 ? std::string("ProgramIcon") : std::string("HandCursor");
    });

class HandCursorTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests may index images[0] and
    // images[1] and loop to 32 without checking again.
    void SetUp() override
    {
        file = embedded(pictures::handCursor);
        ASSERT_EQ(file.error, "");
        ASSERT_EQ(file.images.size(), 2u);
        ASSERT_EQ(file.images[0].width, 32);
        ASSERT_EQ(file.images[0].height, 32);
    }
    const IcoImage &hand() const { return file.images[0]; }

    IcoFile file;
};

TEST_F(HandCursorTest, FingertipOutlineIsTheTopOfTheHandAtTheHotSpot)
{
    const QPoint tip = pictures::handHotSpot;
    // The loops below use 20, 21 and 10 as literals, so a moved hot spot needs changes here too.
    // The outline is two pixels wide on this row, and the hot spot is the left one.
    EXPECT_EQ(tip, QPoint(20, 10));
    for (int x : {20, 21}) {
        EXPECT_FALSE(hand().transparent(x, 10)) << x;
        EXPECT_EQ(hand().colourIndex(x, 10), black) << x;
    }
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 32; ++x)
            EXPECT_TRUE(hand().transparent(x, y)) << "(" << x << ", " << y << ")";
    // The fingertip is the only thing on its row.
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(hand().transparent(x, 10), x != 20 && x != 21) << x;
}

TEST_F(HandCursorTest, HandIsWhiteWithAClosedBlackOutlineInTheLowerRight)
{
    int whites = 0;
    // Starting beyond both ends lets the first opaque pixel set all four bounds.
    int left = 32, right = -1, top = 32, bottom = -1;
    // Positions outside the image count as not opaque, so a white pixel on the image's edge fails
    // the outline check too.
    const auto opaque = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < 32 && y < 32 && !hand().transparent(x, y);
    };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (!opaque(x, y))
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            const int colour = hand().colourIndex(x, y);
            ASSERT_TRUE(colour == black || colour == white) << "(" << x << ", " << y << ")";
            // Only the four side neighbours are looked at, so the outline may run diagonally.
            if (colour == white) {
                ++whites;
                // A white pixel next to the background or the edge is a gap in the outline.
                EXPECT_TRUE(opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) &&
                            opaque(x, y + 1))
                    << "(" << x << ", " << y << ")";
            }
        }
    }
    // With no white pixel at all, the outline check above would pass without testing anything.
    EXPECT_GT(whites, 0);
    // The middle of the hand's bounds, rounded down, must be at least 17: bounds of 12 and 21 give
    // 16 and fail, 13 and 21 give 17 and pass.
    EXPECT_GT((left + right) / 2, 16);
    EXPECT_GT((top + bottom) / 2, 16);
}

TEST_F(HandCursorTest, SecondImageIsWhollyTransparent)
{
    const IcoImage &second = file.images[1];
    ASSERT_EQ(second.width, 17);
    ASSERT_EQ(second.height, 22);
    for (int y = 0; y < second.height; ++y) {
        for (int x = 0; x < second.width; ++x) {
            EXPECT_TRUE(second.transparent(x, y)) << "(" << x << ", " << y << ")";
            // Under a set mask bit a colour other than black would invert the screen.
            EXPECT_EQ(second.colourIndex(x, y), black) << "(" << x << ", " << y << ")";
        }
    }
}

struct PngCase
{
    const char *png;
    int size;
    // Index into the icon file's images; that image's side times scale must equal size.
    std::size_t icoImage;
    int scale; // of the icon image's pixels
};

void PrintTo(const PngCase &c, std::ostream *os)
{
    *os << c.png;
}

class DesktopIconTest : public testing::TestWithParam<PngCase>
{};

TEST_P(DesktopIconTest, HasThePixelsOfTheProgramIcon)
{
    const IcoFile file = embedded(pictures::programIcon);
    ASSERT_EQ(file.error, "");
    // Guards the index used in the last line of this test.
    ASSERT_GT(file.images.size(), GetParam().icoImage);
    const QImage png(sourceFile(GetParam().png), "png");
    ASSERT_FALSE(png.isNull()) << GetParam().png;
    EXPECT_EQ(png.size(), QSize(GetParam().size, GetParam().size));
    expectSamePixels(png, file.images[GetParam().icoImage], GetParam().scale);
}

// Scales are whole numbers, so 48 is made from the 16-pixel image three times over, 32 not
// dividing it; 64 and 128 come from the 32-pixel one.
INSTANTIATE_TEST_SUITE_P(, DesktopIconTest,
                         testing::Values(PngCase{"vexlo-32.png", 32, 0, 1},
                                         PngCase{"vexlo-16.png", 16, 1, 1},
                                         PngCase{"vexlo-48.png", 48, 1, 3},
                                         PngCase{"vexlo-64.png", 64, 0, 2},
                                         PngCase{"vexlo-128.png", 128, 0, 4}),
                         [](const testing::TestParamInfo<PngCase> &caseInfo) {
                             return "Size" + std::to_string(caseInfo.param.size);
                         });

TEST(ProgramIcon, QIconOffersBothSizes)
{
    const QList<QSize> sizes = QIcon(pictures::programIcon).availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

TEST(IconImage, IsNullForASizeTheFileLacksOrAFileThatIsMissing)
{
    // 24 lies between the two stored sizes, so a picture scaled from either would show up here.
    // The next check swaps the width and height of the stored 17x22 image.
    EXPECT_TRUE(pictures::iconImage(pictures::programIcon, QSize(24, 24)).isNull());
    EXPECT_TRUE(pictures::iconImage(pictures::handCursor, QSize(22, 17)).isNull());
    EXPECT_TRUE(pictures::iconImage(QStringLiteral(":/vexlo/none.ico"), QSize(32, 32)).isNull());
}

} // namespace
