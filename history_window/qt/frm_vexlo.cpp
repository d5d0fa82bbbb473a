// SPDX-License-Identifier: MIT
// The main window's Qt face (frm_vexlo.h; the rules it serves are in
// history_rules.h, its controls in history_form.h), in this order: the list
// that reports presses after its selection moved; making the window's
// controls from the table; closing, Enter and showing; then HistoryView:
// the list (rows of one height), the boxes, the progress window and the
// pause.
#include "frm_vexlo.h"

#include "centre.h"
#include "history_form.h"
#include "mouse_pointer.h"
#include "twips_rect.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using vexlo::MousePointer;
using vexlo::px;
using vexlo::twipsRect;

namespace {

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

// Ends the process on the spot: no destructors, no further events. The rules
// have written or reported every change before they end the program.
void endProcess()
{
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

// A Windows message box breaks the line at a lone carriage return; Qt's only
// at a line feed.
QString boxText(const std::string &text)
{
    QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

} // namespace

frmVexlo::frmVexlo(vexlo::RegistryStore &store, std::function<void(QWidget *)> showAbout,
                   vexlo::HistoryRules::Timing timing, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      rules_(store, *this, timing), showAbout_(std::move(showAbout)), endProgram_(endProcess)
{
    setObjectName(QStringLiteral("frmVexlo"));
    setWindowTitle(QString::fromUtf8(vexlo::historyForm::caption));
    setWindowIcon(QIcon(QStringLiteral(":/vexlo/vexlo.ico")));
    setFixedSize(px(vexlo::historyForm::clientWidth), px(vexlo::historyForm::clientHeight));
    createControls();
}

frmVexlo::~frmVexlo() = default;

void frmVexlo::createControls()
{
    namespace form = vexlo::historyForm;
    // Made in the table's order, its tab order, which is Qt's focus chain.
    QWidget *previous = nullptr;
    for (const form::Control &c : form::controls) {
        switch (c.kind) {
        case form::Kind::Label: {
            lblOsoitteet = new QLabel(this);
            lblOsoitteet->setObjectName(QString::fromUtf8(c.name));
            lblOsoitteet->setTextFormat(Qt::PlainText);
            lblOsoitteet->setText(QString::fromUtf8(c.text));
            // The drawn width fits the caption in Windows' default font. A wider
            // default font gets the room it needs, up to the list's right edge.
            QRect caption = twipsRect(c.place);
            caption.setWidth(std::clamp(lblOsoitteet->sizeHint().width(), caption.width(),
                                        px(form::lstOsoitteet.place.width)));
            lblOsoitteet->setGeometry(caption);
            break;
        }
        case form::Kind::List: {
            auto *list = new AddressList(this);
            list->setObjectName(QString::fromUtf8(c.name));
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setSortingEnabled(false);
            // All rows are one height: Qt need not measure each row's text to lay
            // them out, which for 10,000 entries took most of the listing. It takes
            // the size of the last row for all; sizeRows gives that row the widest
            // entry's width, so that the list still scrolls sideways to its end.
            list->setUniformItemSizes(true);
            list->setGeometry(twipsRect(c.place));
            list->onMouseDown = [this](QMouseEvent *) {
                rules_.lstOsoitteet_MouseDown();
            };
            lstOsoitteet = list;
            previous = list;
            break;
        }
        case form::Kind::Button: {
            auto *button = new QPushButton(QString::fromUtf8(c.text), this);
            button->setObjectName(QStringLiteral("%1_%2").arg(c.name).arg(c.index));
            button->setGeometry(twipsRect(c.place));
            // Enter on a focused button presses that button, as in a dialog.
            button->setAutoDefault(true);
            connect(button, &QPushButton::clicked, this,
                    [this, i = c.index] { rules_.cmdPainike_Click(i); });
            setTabOrder(previous, button);
            previous = button;
            cmdPainike[static_cast<std::size_t>(c.index)] = button;
            break;
        }
        }
    }
    cmdPainike[form::deleteButton]->setEnabled(false);
    cmdPainike[form::defaultButton]->setDefault(true);

    lstOsoitteet->setFocus();
}

void frmVexlo::setEndProgram(std::function<void()> endProgram)
{
    endProgram_ = std::move(endProgram);
}

bool frmVexlo::Form_Load()
{
    return rules_.Form_Load();
}

void frmVexlo::closeEvent(QCloseEvent *event)
{
    if (!rules_.Form_QueryUnload()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void frmVexlo::keyPressEvent(QKeyEvent *event)
{
    // Enter that no focused button took, from the list say, presses the default
    // button. There is no cancel button: Esc falls through and does nothing.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        cmdPainike[vexlo::historyForm::defaultButton]->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmVexlo::showWindow()
{
    show();
    // A box centred over the window needs the window where the window
    // manager put it, which it says only once the window is mapped.
    QElapsedTimer waited;
    waited.start();
    while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(5);
    }
    repaintOnly();
}

void frmVexlo::closeAndEnd()
{
    close();
    endProgram_();
}

void frmVexlo::setMousePointer(MousePointer pointer)
{
    vexlo::setMousePointer(pointer);
}

// Each entry keeps the bytes it was read as: a text that does not convert
// (a lone surrogate, say) is shown as best Qt can, but moves unchanged.
constexpr int storedBytes = Qt::UserRole;

void frmVexlo::addEntry(std::string text)
{
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    auto *item = new QListWidgetItem(QString::fromLocal8Bit(bytes));
    item->setData(storedBytes, bytes);
    widths_.push_back(textWidth(item->text()));
    widest_ = std::max(widest_, widths_.back());
    if (widths_.size() == 1) {
        // What the list's own measure gives a row beside its text.
        lstOsoitteet->addItem(item);
        rowMargin_ = lstOsoitteet->sizeHintForIndex(lstOsoitteet->indexFromItem(item)) -
                     QSize(widths_.front(), 0);
        sizeRows(item);
        return;
    }
    // Sized before it is added, so that the list lays out its rows once.
    sizeRows(item);
    lstOsoitteet->addItem(item);
}

void frmVexlo::sizeRows(QListWidgetItem *last)
{
    last->setData(Qt::SizeHintRole, QSize(widest_ + rowMargin_.width(), rowMargin_.height()));
}

// The advances of the characters added up: for an address what shaping the
// text gives, to the pixel, at a small part of its cost, which for 10,000
// entries was most of the listing.
int frmVexlo::textWidth(const QString &text)
{
    const QFontMetricsF metrics(lstOsoitteet->font());
    if (advances_.empty()) {
        for (char16_t c = 0; c < 128; ++c)
            advances_.push_back(metrics.horizontalAdvance(QChar(c)));
    }
    qreal width = 0;
    for (const QChar c : text)
        width += c.unicode() < 128 ? advances_[c.unicode()] : metrics.horizontalAdvance(c);
    return static_cast<int>(std::ceil(width));
}

void frmVexlo::clearEntries()
{
    lstOsoitteet->clear();
    widths_.clear();
    widest_ = 0;
}

int frmVexlo::entryCount() const
{
    return lstOsoitteet->count();
}

int frmVexlo::selectedCount() const
{
    return static_cast<int>(lstOsoitteet->selectedItems().size());
}

int frmVexlo::selectedPosition() const
{
    const QList<QListWidgetItem *> selected = lstOsoitteet->selectedItems();
    return selected.isEmpty() ? -1 : lstOsoitteet->row(selected.first());
}

std::string frmVexlo::entryText(int position) const
{
    return lstOsoitteet->item(position)->data(storedBytes).toByteArray().toStdString();
}

void frmVexlo::removeEntry(int position)
{
    // Removing the current entry would make Qt select the next one.
    lstOsoitteet->selectionModel()->clearCurrentIndex();
    delete lstOsoitteet->takeItem(position);
    if (position >= 0 && static_cast<std::size_t>(position) < widths_.size())
        widths_.erase(widths_.begin() + position);
    widest_ = widths_.empty() ? 0 : *std::max_element(widths_.begin(), widths_.end());
    if (lstOsoitteet->count() > 0)
        sizeRows(lstOsoitteet->item(lstOsoitteet->count() - 1));
}

void frmVexlo::setDeleteEnabled(bool enabled)
{
    cmdPainike[0]->setEnabled(enabled);
}

namespace {

// Whether a line of a box ends a sentence. One that does not, a command to
// type, is kept whole as far as the screen allows.
bool isSentence(const QString &line)
{
    const QString end = line.trimmed().right(1);
    return end.isEmpty() || QStringLiteral(".!?:").contains(end);
}

// A message box that lays its text out as its lines need and is centred on
// its owner once it has its size: Qt's box measures its text only as it is
// shown.
class Box final : public QMessageBox
{
public:
    Box(Icon icon, const vexlo::Message &message, StandardButtons buttons, QWidget *owner)
        : QMessageBox(icon, QString::fromUtf8(message.title.c_str()), boxText(message.text),
                      buttons, owner),
          owner_(owner)
    {
        setTextFormat(Qt::PlainText);
        // The window manager may place the window only after it was first
        // shown, and the user may move it: the box follows it.
        owner_->installEventFilter(this);
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        fitCommands();
        centre();
        shown_.start();
    }

    // Qt's box measures itself again when its layout asks, as it does once
    // the window manager has framed it. A window manager slowed by a busy
    // machine may also put the box where it likes as it maps it: in its first
    // moments the box goes back over the owner, a few times at most, so as
    // not to fight a user who drags it.
    bool event(QEvent *event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && isVisible() && fitCommands())
            centre();
        else if (event->type() == QEvent::Move && isVisible() && pos() != placedAt_ &&
                 shown_.isValid() && shown_.elapsed() < 1500 && corrections_ < 5) {
            ++corrections_;
            centre();
        }
        return handled;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == owner_ && event->type() == QEvent::Move && isVisible())
            centre();
        return QMessageBox::eventFilter(watched, event);
    }

    void centre()
    {
        vexlo::centreOn(this, owner_);
        placedAt_ = pos();
    }

private:
    // Qt wraps every line at about half the screen, a command's too, between
    // its words. The label is widened until each command fits on its line,
    // up to the screen's width; a longer one wraps, after a '/' (or a hyphen)
    // of its path.
    // True when it changed the box's size.
    bool fitCommands()
    {
        auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if (!label || !label->wordWrap())
            return false;
        const QFontMetrics metrics(label->font());
        int wanted = label->contentsRect().width();
        for (const QString &line : text().split(QLatin1Char('\n'))) {
            if (!isSentence(line))
                wanted = std::max(wanted, metrics.horizontalAdvance(line) + 1);
        }
        const QRect frame = owner_->frameGeometry();
        const int frameWidth = frame.width() - owner_->geometry().width();
        const int around = width() - label->contentsRect().width();
        const int room = screen()->availableGeometry().width() - frameWidth - around;
        const int labelWidth = std::min(wanted, room);
        if (labelWidth <= label->contentsRect().width())
            return false;
        const int boxWidth = around + labelWidth;
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        layout()->activate();
        setFixedSize(boxWidth, layout()->totalHeightForWidth(boxWidth));
        return true;
    }

    QWidget *owner_;
    QElapsedTimer shown_;
    QPoint placedAt_;
    int corrections_ = 0;
};

} // namespace

void frmVexlo::showWarning(const vexlo::Message &message)
{
    Box box(QMessageBox::Warning, message, QMessageBox::Ok, this);
    box.exec();
}

bool frmVexlo::askRetry(const vexlo::Message &message)
{
    Box box(QMessageBox::Warning, message, QMessageBox::NoButton, this);
    QPushButton *retry =
        box.addButton(QStringLiteral("Yrit\u00e4 uudelleen"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Peruuta"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == retry;
}

void frmVexlo::showAbout()
{
    if (showAbout_)
        showAbout_(this);
}

void frmVexlo::showProgress(const std::string &text, int done, int total)
{
    if (!progress_) {
        // No close box and no cancel: a delete stopped half-way would leave
        // an address twice in the key.
        progress_ = new QDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        progress_->setObjectName(QStringLiteral("frmEdistyminen"));
        progress_->setWindowTitle(QStringLiteral("Vexlo"));
        progress_->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(progress_);
        progressText_ = new QLabel(progress_);
        // A line may name a folder, which is no markup, and a long one wraps,
        // after a '/' of its path.
        progressText_->setTextFormat(Qt::PlainText);
        progressText_->setWordWrap(true);
        progressBar_ = new QProgressBar(progress_);
        progressBar_->setTextVisible(false);
        layout->addWidget(progressText_);
        layout->addWidget(progressBar_);
        progress_->setFixedWidth(px(4815));
    }
    progressText_->setText(QString::fromStdString(text));
    progressBar_->setRange(0, total);
    progressBar_->setValue(done);
    // As wide as its whole line needs, up to half the screen (a count fits
    // in far less; a long folder wraps) and within it, and never narrower than
    // drawn or than before: a count that gains a digit widens the window once,
    // and it does not jump back and forth.
    const QMargins margins = progress_->layout()->contentsMargins();
    const int around = margins.left() + margins.right();
    const int line = progressText_->fontMetrics().horizontalAdvance(progressText_->text()) + 1;
    const int room =
        screen()->availableGeometry().width() - (frameGeometry().width() - geometry().width());
    const int wanted = std::min({line + around, std::max(px(4815), room / 2), room});
    const int grown = wanted - progress_->minimumWidth();
    if (grown > 0) {
        progress_->setFixedWidth(wanted);
        if (progress_->isVisible())
            progress_->move(progress_->x() - grown / 2, progress_->y());
    }
    progress_->setFixedHeight(progress_->layout()->totalHeightForWidth(progress_->width()));
    if (!progress_->isVisible()) {
        vexlo::centreOn(progress_, this);
        progress_->show();
    }
    repaintOnly();
}

void frmVexlo::hideProgress()
{
    delete progress_;
    progress_ = nullptr;
    progressText_ = nullptr;
    progressBar_ = nullptr;
}

void frmVexlo::pause(std::chrono::milliseconds time)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        repaintOnly();
        const qint64 left = time.count() - waited.elapsed();
        if (left <= 0)
            return;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 20)));
    }
}

void frmVexlo::repaintOnly()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
