// SPDX-License-Identifier: MIT
#include "centre.h"

#include <QWidget>

namespace vexlo {

void centreOn(QWidget *window, const QWidget *owner)
{
    window->adjustSize();
    const QRect frame = owner->frameGeometry();
    const QRect client = owner->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    const QSize outer = window->size().grownBy(margins);
    // A window's position is that of its frame.
    window->move(frame.center() - QPoint(outer.width() / 2, outer.height() / 2));
}

} // namespace vexlo
