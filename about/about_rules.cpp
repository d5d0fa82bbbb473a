// SPDX-License-Identifier: MIT
#include "about_rules.h"

namespace vexlo::about {

std::string copyrightNotice()
{
    const std::string leading = "Copyright ";
    // This narrow literal holds UTF-8 bytes as long as the compiler's execution character set is
    // UTF-8.
    const std::string sign = "\u00a9";
    const std::string trailing = " 2026 Vexlon tekij\u00e4t";
    return leading + sign + trailing;
}

void AboutRules::Form_Load()
{
    view_.setMousePointer(MousePointer::Default);
    view_.setHandCursor(3);
    view_.setHandCursor(4);
    view_.setLabelText(2, copyrightNotice());
}

void AboutRules::cmdPainike_Click()
{
    view_.setMousePointer(MousePointer::Busy);
    // The reset can follow because unload() leaves the view alive until this handler returns;
    // moved before it, the dialog would close under the default pointer.
    view_.unload();
    view_.setMousePointer(MousePointer::Default);
}

void AboutRules::lblTeksti_Click(std::int16_t index)
{
    switch (index) {
    case 3:
        view_.openLink(std::string("mailto:") + MailAddress);
        break;
    case 4:
        view_.openLink(WebAddress);
        break;
    default:
        break;
    }
}

} // namespace vexlo::about
