// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QWidget;

namespace vexlo {

// Opens a link target (a web address, or "mailto:" and an e-mail address)
// with the program the user has chosen for it. Nothing is reported: when no
// program takes the target, nothing happens.
class LinkOpener
{
public:
    virtual ~LinkOpener() = default;
    // `owner` is the window the request comes from.
    virtual void open(const QString &target, QWidget *owner) = 0;
};

// The desktop's opener: on Windows the shell's "open" verb, elsewhere the
// desktop's default program for the target (xdg-open on Linux).
class DesktopLinkOpener final : public LinkOpener
{
public:
    void open(const QString &target, QWidget *owner) override;
};

} // namespace vexlo
