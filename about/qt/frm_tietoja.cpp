// SPDX-License-Identifier: MIT
#include "frm_tietoja.h"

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
        pressed_ = event->button() == Qt::LeftButton;
        QLabel::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        const bool click = pressed_ && event->button() == Qt::LeftButton &&
                           rect().contains(event->position().toPoint());
        pressed_ = false;
        QLabel::mouseReleaseEvent(event);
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

frmTietoja::frmTietoja(vexlo::LinkOpener &opener, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      opener_(opener)
{
    setObjectName(QStringLiteral("frmTietoja"));
    setWindowTitle(QStringLiteral("Tietoja ohjelmasta"));
    setFont(dialogFont());
    // Button face behind the dialog and its labels alike.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFixedSize(px(4815), px(2325));
    setSizeGripEnabled(false);
    createControls();
    rules_.Form_Load();
    // The drawn widths fit the texts in Windows' font; other fonts get what they need.
    for (QLabel *label : {lblTeksti[2], lblTeksti[3], lblTeksti[4]})
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

void frmTietoja::createControls()
{
    pKuvake = new QLabel(this);
    pKuvake->setObjectName(QStringLiteral("pKuvake"));
    pKuvake->setGeometry(twipsRect(240, 220, 495, 495));
    pKuvake->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pKuvake->setPixmap(
        QPixmap::fromImage(vexlo::pictures::iconImage(vexlo::pictures::programIcon, {32, 32})));
    // A picture box takes the focus, though it shows none.
    pKuvake->setFocusPolicy(Qt::StrongFocus);

    struct Label
    {
        QRect drawn;
        QString text;
        QColor colour; // invalid: the system's text colour
        bool bold = false;
        bool underline = false;
    };
    const QColor black(0, 0, 0);
    const QColor darkBlue(0, 0, 128);
    const Label labels[] = {
        {twipsRect(960, 240, 615, 255), QStringLiteral("Vexlo"), black, true, false},
        {twipsRect(960, 540, 1455, 255), QStringLiteral("Versio 1.00"), {}, false, false},
        // Its text is set by Form_Load.
        {twipsRect(240, 960, 2295, 255), {}, {}, false, false},
        {twipsRect(240, 1680, 1935, 255), QString::fromLatin1(MailAddress), darkBlue, false, true},
        {twipsRect(240, 1920, 2055, 255), QString::fromLatin1(WebAddress), darkBlue, false, true},
    };
    // Made in tab order, which is Qt's focus chain: the frame comes after label 2.
    for (std::int16_t i = 0; i < 5; ++i) {
        if (i == 3) {
            Frame1 = new QFrame(this);
            Frame1->setObjectName(QStringLiteral("Frame1"));
            Frame1->setFrameShape(QFrame::HLine);
            Frame1->setFrameShadow(QFrame::Sunken);
            Frame1->setGeometry(twipsRect(120, 1440, 3135, 35));
        }
        const Label &l = labels[i];
        auto *label = new ClickLabel(this);
        label->setObjectName(QStringLiteral("lblTeksti_%1").arg(i));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFocusPolicy(Qt::NoFocus);
        label->setAutoFillBackground(true);
        QPalette colours = label->palette();
        if (l.colour.isValid())
            colours.setColor(QPalette::WindowText, l.colour);
        label->setPalette(colours);
        QFont font = label->font();
        font.setBold(l.bold);
        font.setUnderline(l.underline);
        label->setFont(font);
        label->setGeometry(l.drawn);
        label->setText(l.text);
        label->onClick = [this, i] {
            rules_.lblTeksti_Click(i);
        };
        lblTeksti[static_cast<std::size_t>(i)] = label;
    }

    cmdPainike = new QPushButton(QStringLiteral("OK"), this);
    cmdPainike->setObjectName(QStringLiteral("cmdPainike"));
    cmdPainike->setGeometry(twipsRect(3360, 240, 1335, 375));
    cmdPainike->setDefault(true);
    connect(cmdPainike, &QPushButton::clicked, this, [this] { rules_.cmdPainike_Click(); });

    pSormikursori = new QLabel(this);
    pSormikursori->setObjectName(QStringLiteral("pSormikursori"));
    pSormikursori->setGeometry(twipsRect(4200, 1680, 495, 495));
    pSormikursori->setPixmap(
        QPixmap::fromImage(vexlo::pictures::iconImage(vexlo::pictures::handCursor, {32, 32})));
    pSormikursori->hide();

    pKuvake->setFocus();
}

void frmTietoja::setMousePointer(MousePointer pointer)
{
    vexlo::setMousePointer(pointer);
}

void frmTietoja::setHandCursor(int label)
{
    const QPoint fingertip = vexlo::pictures::handHotSpot;
    lblTeksti.at(static_cast<std::size_t>(label))
        ->setCursor(QCursor(pSormikursori->pixmap(), fingertip.x(), fingertip.y()));
}

void frmTietoja::setLabelText(int label, const std::string &text)
{
    lblTeksti.at(static_cast<std::size_t>(label))->setText(QString::fromUtf8(text.c_str()));
}

void frmTietoja::keyPressEvent(QKeyEvent *event)
{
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
    accept();
}

void frmTietoja::openLink(const std::string &target)
{
    opener_.open(QString::fromUtf8(target.c_str()), this);
}
