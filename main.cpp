// SPDX-License-Identifier: MIT
#include "frm_tietoja.h"
#include "frm_vexlo.h"
#include "link_opener.h"
#include "user_reg_store.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The program takes no arguments, not even Qt's own: only the program name goes on.
    int appArgc = argc > 0 ? 1 : 0;
    QApplication app(appArgc, argv);

    // The Windows program is main_win32.cpp, on advapi32.
    vexlo::UserRegStore store(vexlo::UserRegStore::defaultPrefix());

    vexlo::DesktopLinkOpener opener;
    frmVexlo window(store, [&opener](QWidget *owner) { frmTietoja::showModal(opener, owner); });
    if (!window.Form_Load())
        return 0;
    return QApplication::exec();
}
