// SPDX-License-Identifier: MIT
#include "frm_tietoja.h"
#include "frm_vexlo.h"
#include "link_opener.h"
#include "user_reg_store.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

int main(int argc, char *argv[])
{
    // Without a display Qt aborts, blaming its plugins; say what is missing.
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
        std::fputs(
            "vexlo: Vexlo tarvitsee työpöytäistunnon: DISPLAY ja WAYLAND_DISPLAY puuttuvat. / "
            "Vexlo needs a desktop session: DISPLAY and WAYLAND_DISPLAY are not set.\n",
            stderr);
        return EXIT_FAILURE;
    }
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
