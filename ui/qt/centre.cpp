// SPDX-License-Identifier: MIT
#include "centre.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vexlo {

void centreOn(QWidget *window, const QWidget *owner)
{
    window->adjustSize();
    const QRect frame = owner->frameGeometry();
    const QRect client = owner->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    const QSize outer = window->size().grownBy(margins);
    QPoint at = frame.center() - QPoint(outer.width() / 2, outer.height() / 2);
    // Over an owner near the screen's edge, as near its centre as the
    // screen leaves room for.
    if (const QScreen *screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        at.setX(
            std::max(room.left(), std::min(at.x(), room.left() + room.width() - outer.width())));
        at.setY(
            std::max(room.top(), std::min(at.y(), room.top() + room.height() - outer.height())));
    }
    // Placed by its inside, which the window manager keeps where it is put:
    // a window already made, as a box is when it is shown, would be placed by
    // its inside anyway, since Qt knows its frame only later.
    window->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), window->size()));
}

} // namespace vexlo
