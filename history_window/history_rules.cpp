// SPDX-License-Identifier: MIT
#include "history_rules.h"

#include "mdl_quorl.h"
#include "url_history.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexlo {

namespace mdl = mdlQuorl;
using Kind = StoreTrouble::Kind;
using Clock = std::chrono::steady_clock;

namespace {

// A long delete's progress is brought up to date this often, more often than
// it can be read, and at once when it is full: each update is a round trip to
// the window system, where a move takes a few microseconds.
constexpr auto progressEvery = std::chrono::milliseconds(40);

// Visits the key's data in enumeration order, up to the first value that reads
// "Not Found", for as long as `visit` returns true.
template <typename Visit>
void forEachListed(RegistryStore &store, Visit &&visit)
{
    for (std::int32_t index = 0;; ++index) {
        const mdl::EnumResult value =
            mdl::EnumValue(store, urlHistory::root, urlHistory::keyPath, index);
        if (value.data == mdl::notFound || !visit(value.data))
            return;
    }
}

} // namespace

HistoryRules::HistoryRules(RegistryStore &store, HistoryView &view, Timing timing)
    : store_(store), view_(view), timing_(timing)
{}

bool HistoryRules::Form_Load()
{
    const Running running(running_);
    view_.showWindow();
    view_.showWarning(messages::startWarning());

    view_.setMousePointer(MousePointer::Busy);
    if (!waitUntilWritable()) {
        view_.closeAndEnd();
        return false;
    }
    if (const StoreTrouble trouble = store_.dataTrouble()) {
        view_.setMousePointer(MousePointer::Default);
        view_.showWarning(messages::dataMissing(trouble));
        view_.setMousePointer(MousePointer::Busy);
    }
    listKey();
    view_.setMousePointer(MousePointer::Default);
    return true;
}

void HistoryRules::listKey()
{
    view_.clearEntries();
    forEachListed(store_, [this](const std::string &data) {
        view_.addEntry(data);
        return true;
    });
}

bool HistoryRules::waitUntilWritable()
{
    for (;;) {
        StoreTrouble held = store_.holder();
        // A wineserver outlives its last program by a few seconds, then saves
        // and exits by itself. The wait is said, not only shown as busy.
        const bool waiting = held && timing_.wineWait.count() > 0;
        if (waiting)
            view_.showProgress(messages::waitingForWine(held.path), 0, 0);
        for (auto waited = std::chrono::milliseconds(0); held && waited < timing_.wineWait;
             waited += timing_.winePoll) {
            view_.pause(timing_.winePoll);
            held = store_.holder();
        }
        if (waiting)
            view_.hideProgress();
        if (!held)
            return true;
        view_.setMousePointer(MousePointer::Default);
        const bool retry = view_.askRetry(messages::wineHolds(held.path));
        view_.setMousePointer(MousePointer::Busy);
        if (!retry)
            return false;
    }
}

void HistoryRules::lstOsoitteet_MouseDown()
{
    const Running running(running_);
    view_.setDeleteEnabled(view_.selectedCount() > 0);
}

void HistoryRules::cmdPainike_Click(int index)
{
    const Running running(running_);
    switch (index) {
    case 0:
        deleteSelectedEntry();
        break;
    case 1:
        quit();
        break;
    case 2:
        // The dialog takes the pointer back to default as it loads; the busy
        // pointer shows only while it is being made.
        view_.setMousePointer(MousePointer::Busy);
        view_.showAbout();
        view_.setMousePointer(MousePointer::Default);
        break;
    default:
        break;
    }
}

bool HistoryRules::keyHolds(const std::vector<std::string> &listed)
{
    std::size_t index = 0;
    bool same = true;
    forEachListed(store_, [&](const std::string &data) {
        same = index < listed.size() && data == listed[index];
        ++index;
        return same;
    });
    return same && index == listed.size();
}

// Entry p of the list stands for the value URL_(p + 1). Every later entry is
// written one number lower, the selected one leaves the list, and the value
// that is then one past the list's end is deleted.
void HistoryRules::deleteSelectedEntry()
{
    view_.setMousePointer(MousePointer::Busy);
    const int selected = view_.selectedPosition();
    const int count = view_.entryCount();

    // Nothing is written while Wine holds the data; giving up leaves the list
    // and the key as they are.
    if (selected >= 0 && !waitUntilWritable()) {
        view_.setMousePointer(MousePointer::Default);
        return;
    }

    // Every text the delete writes is taken from the list before the first
    // write, so that nothing a face does while reading stops it half-way.
    std::vector<std::string> listed;
    listed.reserve(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p)
        listed.push_back(view_.entryText(p));

    const auto told = [this](const Message &message) {
        store_.discardUnsaved();
        listKey();
        view_.setDeleteEnabled(false);
        view_.setMousePointer(MousePointer::Default);
        view_.showWarning(message);
    };
    // The list may be older than the key: another window or program may
    // have written it since. A delete worked out from it would then write
    // over what they wrote.
    if (!store_.beginUnit([&] { return keyHolds(listed); })) {
        told(messages::historyChanged());
        return;
    }

    const auto start = Clock::now();
    bool progress = false;
    Clock::time_point shown;
    const int moves = selected >= 0 ? count - 1 - selected : 0;
    // Whether the progress window is brought up to date at `done` moves: once
    // the delete runs past its time, then every so often, and when full.
    const auto due = [&](int done) {
        const auto now = Clock::now();
        if (progress ? done != moves && now - shown < progressEvery
                     : now - start < timing_.progressAfter)
            return false;
        progress = true;
        shown = now;
        return true;
    };
    if (selected >= 0) {
        for (int p = selected + 1; p < count; ++p) {
            mdl::SetValue(store_, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(p),
                          REG_SZ, listed[static_cast<std::size_t>(p)]);
            if (due(p - selected))
                view_.showProgress(messages::moving(p - selected, moves), p - selected, moves);
        }
    }
    if (selected >= 0 && view_.isSelected(selected))
        view_.removeEntry(selected);
    mdl::DeleteValue(store_, urlHistory::root, urlHistory::keyPath,
                     urlHistory::valueName(view_.entryCount() + 1));
    // The changes are stored here, all at once; a slow disk makes this the
    // long part of the delete.
    const StoreTrouble trouble = store_.endUnit([&] {
        if (due(moves))
            view_.showProgress(messages::saving(), moves, moves);
    });
    if (progress)
        view_.hideProgress();

    if (trouble) {
        // The list must show what the browser will find, not what was meant.
        told(trouble.kind == Kind::changedMeanwhile ? messages::historyChanged()
                                                    : messages::notSaved(trouble, false));
        return;
    }
    view_.setDeleteEnabled(false);
    view_.setMousePointer(MousePointer::Default);
}

void HistoryRules::quit()
{
    view_.setMousePointer(MousePointer::Busy);
    saveAtEnd(MousePointer::Busy);
    ending_ = true;
    view_.closeAndEnd();
}

void HistoryRules::Form_Unload()
{
    const Running running(running_);
    saveAtEnd(MousePointer::Default);
}

bool HistoryRules::Form_QueryUnload()
{
    if (ending_)
        return true;
    if (running_ > 0)
        return false;
    Form_Unload();
    return true;
}

// Every delete is written as it is made, so this finds work only when the
// store keeps some for later, and a failure only when that write fails.
void HistoryRules::saveAtEnd(MousePointer after)
{
    if (const StoreTrouble trouble = store_.finish()) {
        view_.setMousePointer(MousePointer::Default);
        view_.showWarning(messages::notSaved(trouble, true));
        view_.setMousePointer(after);
    }
}

namespace messages {

namespace {

// The start-up warning has a title of its own; every other box carries the
// program's name, as its windows do.
const std::string startTitle = "Quorl";
const std::string title = "Vexlo";

// Why no prefix is known: Wine takes WINEPREFIX only as an absolute path,
// and without it the prefix is in the home folder.
std::string noPrefix()
{
    if (const char *wine = std::getenv("WINEPREFIX"); wine && *wine)
        return "Ympäristömuuttuja WINEPREFIX on \"" + std::string(wine) +
               "\", mutta sen on oltava absoluuttinen polku, kuten Wine vaatii, joten "
               "osoitteita ei voi lukea.";
    return "Wine-kansiota ei löydy: WINEPREFIX puuttuu, eikä kotikansiota tiedetä, joten "
           "osoitteita ei voi lukea.";
}

std::string whereLooked()
{
    return "Vexlo lukee osoitteet Wine-kansion tiedostosta user.reg: kansiosta, jonka "
           "ympäristömuuttuja WINEPREFIX nimeää, tai sen puuttuessa kansiosta ~/.wine.";
}

} // namespace

Message startWarning()
{
    return {startTitle, "Varmista, ettei Netscape Navigator ole avoinna.\r"
                        "Paina vasta sitten OK-painiketta."};
}

Message wineHolds(const std::string &prefix)
{
    return {title, "Wine on yhä käynnissä kansiossa " + prefix +
                       ". Vexlo ei voi tallentaa muutoksia, kun Wine on käynnissä.\r"
                       "Sulje kaikki Wine-ohjelmat tai lopeta Wine komennolla "
                       "WINEPREFIX=\"" +
                       prefix + "\" wineserver -k ja valitse sitten Yritä uudelleen."};
}

Message dataMissing(const StoreTrouble &trouble)
{
    std::string what;
    if (trouble.kind == Kind::noFolder && trouble.path.empty())
        what = noPrefix();
    else if (trouble.kind == Kind::noFolder)
        what = "Wine-kansiota " + trouble.path + " ei ole, joten osoitteita ei voi lukea.";
    else if (trouble.kind == Kind::cutShort)
        what = "Tiedoston " + trouble.path +
               " tallennus jäi kesken, eikä Vexlo voinut vielä palauttaa sitä ennalleen "
               "samassa kansiossa olevasta kopiosta. Vexlo palauttaa sen, kun Wine ei ole "
               "käynnissä ja kansioon voi kirjoittaa; siihen asti osoitteita ei voi lukea eikä "
               "muuttaa.";
    else if (trouble.error == ENOENT)
        what = "Tiedostoa " + trouble.path + " ei ole, joten osoitteita ei voi lukea.";
    else
        what = "Tiedosto " + trouble.path +
               " ei ole Wine-rekisteri, joten osoitteita ei voi lukea eikä muuttaa.";
    return {title, what + "\r" + whereLooked()};
}

Message notSaved(const StoreTrouble &trouble, bool atEnd)
{
    const std::string what =
        atEnd ? "Kaikkia muutoksia ei voitu tallentaa" : "Poistoa ei voitu tallentaa";
    std::string why;
    if (trouble.kind == Kind::heldByWine)
        why = ", koska Wine käynnistyi kansiossa " + trouble.path + ".";
    else if (trouble.kind == Kind::notExact)
        why = ": arvoa " + trouble.detail +
              " ei voi lukea täsmälleen sellaisena kuin se on tallennettu, joten sitä ei voisi "
              "kirjoittaa takaisin muuttamatta, eikä mitään kirjoitettu (" +
              trouble.path + ").";
    else if (trouble.error != 0)
        why = ": " + reason(trouble.error) + " (" + trouble.path + ").";
    else if (!trouble.detail.empty())
        why = ": " + trouble.detail + " (" + trouble.path + ").";
    else if (trouble.status == status::badDatabase)
        why = ": " + trouble.path + " ei ole enää Wine-rekisteri.";
    else
        why = " (" + trouble.path + ", virhekoodi " + std::to_string(trouble.status) + ").";
    if (atEnd)
        return {title, what + why};
    return {title,
            what + why + "\rLuettelossa ovat nyt osoitteet sellaisina kuin ne on tallennettu."};
}

Message historyChanged()
{
    return {title, "Osoitteita oli muutettu sen jälkeen, kun luettelo luettiin, joten mitään ei "
                   "poistettu.\rLuettelossa ovat nyt osoitteet sellaisina kuin ne on tallennettu."};
}

std::string moving(int done, int total)
{
    return "Siirretään osoitteita numeroa alemmas: " + std::to_string(done) + "/" +
           std::to_string(total);
}

std::string saving()
{
    return "Tallennetaan poistoa...";
}

std::string waitingForWine(const std::string &prefix)
{
    return "Odotetaan Winen sulkeutumista kansiossa " + prefix + "...";
}

std::string reason(int error)
{
    // The C library's own Finnish wording, so that the texts read the same
    // whatever the locale is.
    switch (error) {
    case ENOSPC:
        return "Laitteella ei ole tilaa jäljellä";
#ifdef EDQUOT
    case EDQUOT:
        return "Levykiintiö ylittynyt";
#endif
    case EACCES:
        return "Lupa evätty";
    case EPERM:
        return "Toiminto ei ole sallittu";
    case EROFS:
        return "Kirjoitussuojattu tiedostojärjestelmä";
    case EIO:
        return "I/O-virhe";
    case EFBIG:
        return "Liian suuri tiedosto";
    case ENOENT:
        return "Tiedostoa tai hakemistoa ei ole";
    case ENOTDIR:
        return "Ei ole hakemisto";
    case EISDIR:
        return "On hakemisto";
#ifdef ELOOP
    case ELOOP:
        return "Liian monta symbolisten linkkien tasoa";
#endif
    case EMFILE:
    case ENFILE:
        return "Liian monta avointa tiedostoa";
    case ENOMEM:
        return "Muistin varaaminen ei onnistu";
    case EBUSY:
        return "Laite tai resurssi varattu";
#ifdef ESTALE
    case ESTALE:
        return "Vanhentunut tiedostokahva";
#endif
    default:
        return "järjestelmän virhe " + std::to_string(error) + ", " + std::strerror(error);
    }
}

} // namespace messages

} // namespace vexlo
