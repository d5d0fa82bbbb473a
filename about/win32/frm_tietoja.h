// SPDX-License-Identifier: MIT
#pragma once

#include "about_form.h"
#include "about_rules.h"

#include <windows.h>

#include <array>
#include <functional>
#include <string>

// The About dialog's face of Windows' own controls: the product name, its
// version, the copyright notice, and two link labels that open the maker's
// e-mail and web addresses. It reads and writes no data. Each opening makes a
// new dialog that is destroyed when it closes, so nothing carries over from
// one to the next. What it does is vexlo::about::AboutRules.
class frmTietoja final : private vexlo::about::AboutView
{
public:
    static constexpr const char *WebAddress = vexlo::about::WebAddress;
    static constexpr const char *MailAddress = vexlo::about::MailAddress;
    static constexpr const char *title = vexlo::aboutForm::caption;

    // The controls' identifiers, as GetDlgItem finds them; lblTeksti index i
    // has lblTekstiId + i, and the OK button is IDOK.
    static constexpr int pKuvakeId = 100;
    static constexpr int lblTekstiId = 110;
    static constexpr int Frame1Id = 120;
    static constexpr int pSormikursoriId = 130;

    // Opens a link target on behalf of the dialog's window `owner`. Nothing
    // is reported back.
    using LinkOpener = std::function<void(HWND owner, const std::string &target)>;

    // The shell's "open" of the target: ShellExecuteA with no parameters, the
    // folder of the program's file and a normal window. A failure (no program
    // for the target) is not reported.
    static void shellOpen(HWND owner, const std::string &target);

    // Loads a new dialog over `owner`, centred on it (on the screen when
    // null), shows it modally and returns once it is closed and destroyed.
    static void showModal(HWND owner, const LinkOpener &opener);

private:
    explicit frmTietoja(const LinkOpener &opener);
    ~frmTietoja() override;

    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM w, LPARAM l);
    INT_PTR handle(UINT message, WPARAM w, LPARAM l);
    void createControls(HWND owner);
    // Widens a label whose text needs more room than it was drawn with.
    void fitText(int label);

    // vexlo::about::AboutView
    void setMousePointer(vexlo::MousePointer pointer) override;
    void setHandCursor(int label) override;
    void setLabelText(int label, const std::string &text) override;
    void unload() override;
    void openLink(const std::string &target) override;

    const LinkOpener &opener_;
    vexlo::about::AboutRules rules_{*this};
    int dpi_ = 96;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT linkFont_ = nullptr;
    HICON icon_ = nullptr;
    HICON handPicture_ = nullptr;
    HCURSOR hand_ = nullptr;
    std::array<bool, 5> handOver_{};

    HWND dialog_ = nullptr;
    HWND pKuvake = nullptr;
    std::array<HWND, 5> lblTeksti{};
    HWND Frame1 = nullptr;
    HWND cmdPainike = nullptr;
    HWND pSormikursori = nullptr;
};
