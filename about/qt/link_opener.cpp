// SPDX-License-Identifier: MIT
#include "link_opener.h"

#ifdef _WIN32
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include <windows.h>

#include <shellapi.h>
#else
#include <QDesktopServices>
#include <QUrl>
#endif

namespace vexlo {

void DesktopLinkOpener::open(const QString &target, QWidget *owner)
{
#ifdef _WIN32
    // The A form takes the ANSI code page, which toLocal8Bit gives on Windows.
    const QByteArray file = target.toLocal8Bit();
    const QByteArray directory =
        QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toLocal8Bit();
    HWND window = owner ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    ShellExecuteA(window, "open", file.constData(), "", directory.constData(), SW_SHOWNORMAL);
#else
    Q_UNUSED(owner);
    QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
#endif
}

} // namespace vexlo
