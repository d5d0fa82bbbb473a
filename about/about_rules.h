// SPDX-License-Identifier: MIT
#pragma once

#include "mouse_pointer.h"

#include <cstdint>
#include <string>

namespace vexlo::about {

inline constexpr const char *WebAddress = "http://www.vexlo.example/";
inline constexpr const char *MailAddress = "tuki@vexlo.example";

// The notice of label 2: a leading text, the copyright sign (U+00A9) and a
// trailing text, in UTF-8.
std::string copyrightNotice();

// What the About dialog's rules need from a face. The dialog's labels are
// lblTeksti 0 to 4, as in the layout.
class AboutView
{
public:
    virtual ~AboutView() = default;
    virtual void setMousePointer(MousePointer pointer) = 0;
    // Gives the label the hand cursor made from pSormikursori's picture.
    virtual void setHandCursor(int label) = 0;
    // `text` is UTF-8.
    virtual void setLabelText(int label, const std::string &text) = 0;
    // Destroys the dialog; its modal show returns once the caller is done.
    virtual void unload() = 0;
    // Asks the desktop to open the target with the user's program for it,
    // on behalf of the dialog's window. Nothing is reported back.
    virtual void openLink(const std::string &target) = 0;
};

// The About dialog's behaviour, the same on every face.
class AboutRules
{
public:
    explicit AboutRules(AboutView &view) : view_(view) {}

    // Before the dialog shows: the default pointer, so that the busy one of
    // the opening button ends here; the hand over the two links; the notice.
    void Form_Load();
    // OK, and Enter and Esc: busy, unload, default.
    void cmdPainike_Click();
    // 3 opens "mailto:" and MailAddress, 4 opens WebAddress, the dialog
    // staying open; any other index does nothing.
    void lblTeksti_Click(std::int16_t index);

private:
    AboutView &view_;
};

} // namespace vexlo::about
