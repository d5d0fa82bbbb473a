// SPDX-License-Identifier: MIT
#include "frm_vexlo.h"

#include "mdl_quorl.h"
#include "mouse_pointer.h"
#include "twips.h"
#include "url_history.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using vexlo::MousePointer;
using vexlo::px;
using vexlo::setMousePointer;
using vexlo::twipsRect;
namespace mdlQuorl = vexlo::mdlQuorl;
namespace urlHistory = vexlo::urlHistory;

namespace {

// A Windows message box breaks the line at a lone carriage return; Qt's only
// at a line feed.
const QString warningText = QStringLiteral("Varmista, ettei Netscape Navigator ole avoinna.\n"
                                           "Paina vasta sitten OK-painiketta.");

// The history list, reporting each mouse press after it has moved the selection.
class AddressList final : public QListWidget
{
public:
    using QListWidget::QListWidget;
    std::function<void(QMouseEvent *)> onMouseDown;

protected:
    // A press selects the entry under it, with Ctrl too. Qt would take a
    // selected entry's selection away on the release, after the press was
    // reported, and leave the delete button enabled with nothing selected.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event) const override
    {
        if (event && event->type() == QEvent::MouseButtonPress && index.isValid())
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return QListWidget::selectionCommand(index, event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Only the left button selects, as in a Windows list box; Qt would
        // select with any. Qt also clears the selection on a press below the
        // last entry; we keep it, so the delete button stays usable.
        if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
            QListWidget::mousePressEvent(event);
        if (onMouseDown)
            onMouseDown(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            QListWidget::mouseReleaseEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            QListWidget::mouseDoubleClickEvent(event);
    }
};

// Ends the process on the spot: no destructors, no further events. Nothing is
// left to save, since each routine of mdlQuorl closed its key when it was done.
void endProcess()
{
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

} // namespace

frmVexlo::frmVexlo(vexlo::RegistryStore &store, std::function<void(QWidget *)> showAbout,
                   QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      store_(store), showAbout_(std::move(showAbout)), endProgram_(endProcess)
{
    setObjectName(QStringLiteral("frmVexlo"));
    setWindowTitle(QStringLiteral("Vexlo"));
    setWindowIcon(QIcon(QStringLiteral(":/vexlo/vexlo.ico")));
    setFixedSize(px(5535), px(4815));
    createControls();
}

void frmVexlo::createControls()
{
    lblOsoitteet = new QLabel(this);
    lblOsoitteet->setObjectName(QStringLiteral("lblOsoitteet"));
    lblOsoitteet->setTextFormat(Qt::PlainText);
    lblOsoitteet->setText(QStringLiteral("Netscape Navigatorilla selatut osoitteet eli urlit:"));
    // The drawn width fits the caption in Windows' default font. A wider
    // default font gets the room it needs, up to the list's right edge.
    QRect caption = twipsRect(120, 120, 3375, 255);
    caption.setWidth(std::clamp(lblOsoitteet->sizeHint().width(), caption.width(), px(5295)));
    lblOsoitteet->setGeometry(caption);

    auto *list = new AddressList(this);
    list->setObjectName(QStringLiteral("lstOsoitteet"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);
    list->setGeometry(twipsRect(120, 360, 5295, 3765));
    list->onMouseDown = [this](QMouseEvent *event) {
        lstOsoitteet_MouseDown(event->button(), event->modifiers(), event->position());
    };
    lstOsoitteet = list;

    struct Button
    {
        int index;
        const char *text;
        int left;
    };
    // Created in tab order; on screen About, delete, quit from left to right.
    const Button buttons[] = {
        {2, "&Tietoja...", 120}, {0, "&Poista URL", 2400}, {1, "&Lopeta", 3960}};
    QWidget *previous = lstOsoitteet;
    for (const Button &b : buttons) {
        auto *button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QStringLiteral("cmdPainike_%1").arg(b.index));
        button->setGeometry(twipsRect(b.left, 4320, 1455, 375));
        // Enter on a focused button presses that button, as in a dialog.
        button->setAutoDefault(true);
        connect(button, &QPushButton::clicked, this, [this, i = b.index] { cmdPainike_Click(i); });
        setTabOrder(previous, button);
        previous = button;
        cmdPainike[static_cast<std::size_t>(b.index)] = button;
    }
    cmdPainike[0]->setEnabled(false);
    cmdPainike[1]->setDefault(true);

    lstOsoitteet->setFocus();
}

void frmVexlo::setEndProgram(std::function<void()> endProgram)
{
    endProgram_ = std::move(endProgram);
}

void frmVexlo::Form_Load()
{
    show();
    QMessageBox warning(QMessageBox::Warning, QStringLiteral("Quorl"), warningText, QMessageBox::Ok,
                        this);
    warning.setTextFormat(Qt::PlainText);
    warning.exec();

    setMousePointer(MousePointer::Busy);
    for (std::int32_t index = 0;; ++index) {
        const mdlQuorl::EnumResult value =
            mdlQuorl::EnumValue(store_, urlHistory::root, urlHistory::keyPath, index);
        if (value.data == mdlQuorl::notFound)
            break;
        lstOsoitteet->addItem(
            QString::fromLocal8Bit(value.data.data(), static_cast<qsizetype>(value.data.size())));
    }
    setMousePointer(MousePointer::Default);
}

void frmVexlo::lstOsoitteet_MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPointF)
{
    cmdPainike[0]->setEnabled(!lstOsoitteet->selectedItems().isEmpty());
}

void frmVexlo::cmdPainike_Click(int index)
{
    switch (index) {
    case 0:
        deleteSelectedEntry();
        break;
    case 1:
        quit();
        break;
    case 2:
        // The dialog takes the pointer back to default as it loads; the
        // busy pointer shows only while it is being made.
        setMousePointer(MousePointer::Busy);
        if (showAbout_)
            showAbout_(this);
        setMousePointer(MousePointer::Default);
        break;
    default:
        break;
    }
}

int frmVexlo::selectedPosition() const
{
    const QList<QListWidgetItem *> selected = lstOsoitteet->selectedItems();
    return selected.isEmpty() ? -1 : lstOsoitteet->row(selected.first());
}

// Entry p of the list stands for the value URL_(p + 1). Every later entry is
// written one number lower, the selected one leaves the list, and the value
// that is then one past the list's end is deleted.
void frmVexlo::deleteSelectedEntry()
{
    setMousePointer(MousePointer::Busy);
    const int selected = selectedPosition();
    const int count = lstOsoitteet->count();

    if (selected >= 0) {
        for (int p = selected + 1; p < count; ++p) {
            mdlQuorl::SetValue(store_, urlHistory::root, urlHistory::keyPath,
                               urlHistory::valueName(p), vexlo::REG_SZ,
                               lstOsoitteet->item(p)->text().toLocal8Bit().toStdString());
        }
    }
    if (selected >= 0 && lstOsoitteet->item(selected)->isSelected()) {
        // Removing the current entry would make Qt select the next one.
        lstOsoitteet->selectionModel()->clearCurrentIndex();
        delete lstOsoitteet->takeItem(selected);
    }
    mdlQuorl::DeleteValue(store_, urlHistory::root, urlHistory::keyPath,
                          urlHistory::valueName(lstOsoitteet->count() + 1));

    cmdPainike[0]->setEnabled(false);
    setMousePointer(MousePointer::Default);
}

void frmVexlo::quit()
{
    setMousePointer(MousePointer::Busy);
    close();
    endProgram_();
}

void frmVexlo::keyPressEvent(QKeyEvent *event)
{
    // Enter that no focused button took, from the list say, presses the default
    // button. There is no cancel button: Esc falls through and does nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        cmdPainike[1]->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
