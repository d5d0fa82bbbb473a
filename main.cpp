// SPDX-License-Identifier: MIT
#include "desktop_session.h"
#include "frm_tietoja.h"
#include "frm_vexlo.h"
#include "link_opener.h"
#include "user_reg_store.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    // Qt aborts when it can open no display, blaming its plugins; say what is missing.
    if (!vexlo::desktopSessionAnswers()) {
        std::fputs("vexlo: Vexlo tarvitsee työpöytäistunnon (X11 tai Wayland) eikä saanut "
                   "yhteyttä yhteenkään (DISPLAY, WAYLAND_DISPLAY). / Vexlo needs a desktop "
                   "session (X11 or Wayland) and could not connect to one (DISPLAY, "
                   "WAYLAND_DISPLAY).\n",
                   stderr);
        return EXIT_FAILURE;
    }
    // The program takes no arguments, not even Qt's own: only the program name goes on.
    int appArgc = argc > 0 ? 1 : 0;
    QApplication app(appArgc, argv);
    // Wayland names the window's program by this, and the desktop finds its
    // entry, and so its icon, by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.vexlo.Vexlo"));

    // The Windows program is main_win32.cpp, on advapi32.
    vexlo::UserRegStore store(vexlo::UserRegStore::defaultPrefix());

    vexlo::DesktopLinkOpener opener;
    frmVexlo window(store, [&opener](QWidget *owner) { frmTietoja::showModal(opener, owner); });
    if (!window.Form_Load())
        return 0;
    return QApplication::exec();
}
