// SPDX-License-Identifier: MIT
#include "frm_tietoja.h"
#include "frm_vexlo.h"
#include "link_opener.h"

#ifdef _WIN32
#include "advapi32_store.h"
#else
#include "user_reg_store.h"
#endif

#include <QApplication>

int main(int argc, char *argv[])
{
    // The program takes no arguments, not even Qt's own: only the program name goes on.
    int appArgc = argc > 0 ? 1 : 0;
    QApplication app(appArgc, argv);

#ifdef _WIN32
    vexlo::Advapi32Store store;
#else
    vexlo::UserRegStore store(vexlo::UserRegStore::defaultPrefix());
#endif

    vexlo::DesktopLinkOpener opener;
    frmVexlo window(store, [&opener](QWidget *owner) { frmTietoja::showModal(opener, owner); });
    if (!window.Form_Load())
        return 0;
    return QApplication::exec();
}
