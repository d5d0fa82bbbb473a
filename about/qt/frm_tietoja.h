// SPDX-License-Identifier: MIT
#pragma once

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
class frmTietoja : public QDialog
{
    Q_OBJECT

public:
    static constexpr const char *WebAddress = "http://www.vexlo.example/";
    static constexpr const char *MailAddress = "tuki@vexlo.example";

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
    void Form_Load();
    void cmdPainike_Click();
    // 3 opens "mailto:" and MailAddress, 4 opens WebAddress, the dialog
    // staying open; any other index does nothing.
    void lblTeksti_Click(std::int16_t index);

    vexlo::LinkOpener &opener_;

    QLabel *pKuvake = nullptr;
    std::array<QLabel *, 5> lblTeksti{};
    QFrame *Frame1 = nullptr;
    QPushButton *cmdPainike = nullptr;
    QLabel *pSormikursori = nullptr;
};
