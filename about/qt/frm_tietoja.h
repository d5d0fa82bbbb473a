// SPDX-License-Identifier: MIT
#pragma once

#include "about_rules.h"

#include <QDialog>

#include <array>
#include <cstdint>

class QFrame;
class QKeyEvent;
class QLabel;
class QPushButton;

namespace vexlo {
class LinkOpener;
}

// The About dialog: the product name, its version, the copyright notice, and
// two link labels that open the maker's e-mail and web addresses through
// `opener`. It reads and writes no data. Each opening makes a new dialog that
// is destroyed when it closes, so nothing carries over from one to the next.
//
// This is its Qt face: controls, layout and events. What it does is
// vexlo::about::AboutRules.
class frmTietoja : public QDialog, private vexlo::about::AboutView
{
    Q_OBJECT

public:
    static constexpr const char *WebAddress = vexlo::about::WebAddress;
    static constexpr const char *MailAddress = vexlo::about::MailAddress;

    // Loads a new dialog over `owner` (centred on it; the screen when null),
    // shows it modally and returns once it has closed and been destroyed.
    static void showModal(vexlo::LinkOpener &opener, QWidget *owner);

    // Makes the controls and runs Form_Load; the dialog is not yet shown.
    explicit frmTietoja(vexlo::LinkOpener &opener, QWidget *owner = nullptr);

protected:
    // Enter and Esc press OK, whichever control has the focus.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void createControls();

    // vexlo::about::AboutView
    void setMousePointer(vexlo::MousePointer pointer) override;
    void setHandCursor(int label) override;
    void setLabelText(int label, const std::string &text) override;
    void unload() override;
    void openLink(const std::string &target) override;

    vexlo::LinkOpener &opener_;
    vexlo::about::AboutRules rules_{*this};

    QLabel *pKuvake = nullptr;
    std::array<QLabel *, 5> lblTeksti{};
    QFrame *Frame1 = nullptr;
    QPushButton *cmdPainike = nullptr;
    QLabel *pSormikursori = nullptr;
};
