// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

// The program's pictures, embedded in every program that links Vexlo::resources.
namespace vexlo::pictures {

// The program icon: a 32x32 and a 16x16 image in 16 colours.
inline const QString programIcon = QStringLiteral(":/vexlo/vexlo.ico");

// The hand cursor's picture: a 32x32 hand with raised index finger, white with
// a black outline, and a wholly transparent 17x22 image. An icon carries no
// hot spot; the fingertip's outline is at handHotSpot of the 32x32 image.
inline const QString handCursor = QStringLiteral(":/vexlo/sormikursori.ico");
inline constexpr QPoint handHotSpot{20, 10};

// The image of exactly `size` pixels in the icon file `path`, as ARGB32 with the
// icon's mask as alpha. A null image when the file cannot be read or has no
// image of that size; it is never scaled from another size.
QImage iconImage(const QString &path, QSize size);

} // namespace vexlo::pictures
