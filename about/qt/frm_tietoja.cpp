// SPDX-License-Identifier: MIT
#include "frm_tietoja.h"

#include "about_form.h"
#include "centre.h"
#include "link_opener.h"
#include "mouse_pointer.h"
#include "pictures.h"
#include "twips_rect.h"

#include <QCursor>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <functional>

using vexlo::MousePointer;
using vexlo::px;
using vexlo::twipsRect;

namespace {

// A label that reports a click: a left-button press and release over it.
class ClickLabel final : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Every press overwrites the flag, so pressing another button while the left one is held
        // cancels the click.
        pressed_ = event->button() == Qt::LeftButton;
        QLabel::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the label that took the press, even when the pointer has left
        // it, so the position has to be tested too.
        const bool click = pressed_ && event->button() == Qt::LeftButton &&
                           rect().contains(event->position().toPoint());
        pressed_ = false;
        QLabel::mouseReleaseEvent(event);
        // Called last, when the flag is cleared and QLabel is done with the event; an empty
        // onClick is allowed.
        if (click && onClick)
            onClick();
    }

private:
    bool pressed_ = false;
};

// The face the dialog was drawn with; fontconfig or Windows put a sans-serif
// face of their choice in its place where it is missing.
QFont dialogFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    // 8.25 points are 11 pixels at 96 dpi (8.25 * 96 / 72); the F setter is needed for the
    // fraction.
    font.setPointSizeF(8.25);
    return font;
}

} // namespace

void frmTietoja::showModal(vexlo::LinkOpener &opener, QWidget *owner)
{
    frmTietoja dialog(opener, owner);
    if (owner)
        vexlo::centreOn(&dialog, owner);
    dialog.exec();
}

// CustomizeWindowHint turns off Qt's default title bar hints, so the dialog gets the listed ones
// and no minimise or maximise button.
frmTietoja::frmTietoja(vexlo::LinkOpener &opener, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      opener_(opener)
{
    setObjectName(QStringLiteral("frmTietoja"));
    setWindowTitle(QString::fromUtf8(vexlo::aboutForm::caption));
    // Font and palette are set before createControls(), so the labels' own copies, taken there,
    // start from them.
    setFont(dialogFont());
    // Button face behind the dialog and its labels alike.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFixedSize(px(vexlo::aboutForm::clientWidth), px(vexlo::aboutForm::clientHeight));
    setSizeGripEnabled(false);
    createControls();
    // Needs the controls: it reads pSormikursori's pixmap and writes to the labels. The widths
    // below are measured after it because label 2 has no text until then.
    rules_.Form_Load();
    // The drawn widths fit the texts in Windows' font; other fonts get what they need.
    for (QLabel *label : {lblTeksti[2], lblTeksti[3], lblTeksti[4]})
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

void frmTietoja::createControls()
{
    namespace form = vexlo::aboutForm;
    // Made in the table's order, its tab order, which is Qt's focus chain.
    for (const form::Control &c : form::controls) {
        // Each case must set this, as the naming and placing after the switch dereference it.
        QWidget *made = nullptr;
        switch (c.kind) {
        case form::Kind::Picture: {
            auto *picture = new QLabel(this);
            picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // Compares addresses, which works because c refers to the table's own element; a loop
            // over copies would never match.
            const bool hand = &c == &form::pSormikursori;
            picture->setPixmap(QPixmap::fromImage(vexlo::pictures::iconImage(
                hand ? vexlo::pictures::handCursor : vexlo::pictures::programIcon, {32, 32})));
            (hand ? pSormikursori : pKuvake) = picture;
            made = picture;
            break;
        }
        case form::Kind::Label: {
            auto *label = new ClickLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setFocusPolicy(Qt::NoFocus);
            label->setAutoFillBackground(true);
            QPalette colours = label->palette();
            if (c.colour.own)
                colours.setColor(QPalette::WindowText,
                                 QColor(c.colour.red, c.colour.green, c.colour.blue));
            label->setPalette(colours);
            QFont font = label->font();
            font.setBold(c.bold);
            font.setUnderline(c.underline);
            label->setFont(font);
            label->setText(QString::fromUtf8(c.text));
            // The index is captured by value, since c ends with the loop pass. All five labels
            // report clicks, and the rules ignore 0 to 2.
            label->onClick = [this, i = std::int16_t(c.index)] {
                rules_.lblTeksti_Click(i);
            };
            lblTeksti[static_cast<std::size_t>(c.index)] = label;
            made = label;
            break;
        }
        case form::Kind::Frame:
            Frame1 = new QFrame(this);
            Frame1->setFrameShape(QFrame::HLine);
            Frame1->setFrameShadow(QFrame::Sunken);
            made = Frame1;
            break;
        case form::Kind::Button:
            cmdPainike = new QPushButton(QString::fromUtf8(c.text), this);
            cmdPainike->setDefault(true);
            // Mouse, Space and the click() in keyPressEvent all arrive through this signal.
            connect(cmdPainike, &QPushButton::clicked, this, [this] { rules_.cmdPainike_Click(); });
            made = cmdPainike;
            break;
        }
        // Label 3 becomes "lblTeksti_3"; a control with index -1 keeps its plain name.
        made->setObjectName(c.index < 0 ? QString::fromUtf8(c.name)
                                        : QStringLiteral("%1_%2").arg(c.name).arg(c.index));
        // At 15 twips to the pixel, label 0's {960, 240, 615, 255} becomes {64, 16, 41, 17}.
        made->setGeometry(twipsRect(c.place));
        if (c.hidden)
            made->hide();
    }
    // A picture box takes the focus, though it shows none.
    pKuvake->setFocusPolicy(Qt::StrongFocus);
    pKuvake->setFocus();
}

void frmTietoja::setMousePointer(MousePointer pointer)
{
    // The qualification matters: without it the member would call itself.
    vexlo::setMousePointer(pointer);
}

void frmTietoja::setHandCursor(int label)
{
    const QPoint fingertip = vexlo::pictures::handHotSpot;
    // at() throws std::out_of_range for an index outside 0 to 4.
    lblTeksti.at(static_cast<std::size_t>(label))
        ->setCursor(QCursor(pSormikursori->pixmap(), fingertip.x(), fingertip.y()));
}

void frmTietoja::setLabelText(int label, const std::string &text)
{
    lblTeksti.at(static_cast<std::size_t>(label))->setText(QString::fromUtf8(text.c_str()));
}

void frmTietoja::keyPressEvent(QKeyEvent *event)
{
    // Keys the focused control does not take arrive here. QDialog would answer Esc with reject(),
    // which bypasses cmdPainike_Click and its pointer changes.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        cmdPainike->click();
        break;
    default:
        QDialog::keyPressEvent(event);
    }
}

void frmTietoja::unload()
{
    // Hides the dialog and ends exec()'s loop; the object itself lives until showModal returns.
    accept();
}

void frmTietoja::openLink(const std::string &target)
{
    opener_.open(QString::fromUtf8(target.c_str()), this);
}
