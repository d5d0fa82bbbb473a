// SPDX-License-Identifier: MIT
#include "history_rules.h"

#include "mdl_quorl.h"
#include "url_history.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#ifndef _WIN32
#include <locale.h>
#include <string.h>
#endif

// The main window's rules (history_rules.h holds what each promises), in this
// order: start-up (Form_Load, listKey, and waitUntilWritable, the wait for
// Wine that a delete asks for too); the list's press; the buttons
// (cmdPainike_Click); a delete (keyHolds, the basis of its unit, and
// deleteSelectedEntry); quitting and closing (quit, Form_Unload,
// Form_QueryUnload, saveAtEnd); then the messages, every text the user is
// told, with reason(), the system's error in Finnish and in its own words.

namespace vexlo {

namespace mdl = mdlQuorl;
using Kind = StoreTrouble::Kind;
using Clock = std::chrono::steady_clock;

namespace {

// A long delete's progress is brought up to date this often, more often than
// it can be read, and at once when it is full: each update is a round trip to
// the window system, where a move takes a few microseconds.
constexpr auto progressEvery = std::chrono::milliseconds(40);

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
    listKey();
    view_.setMousePointer(MousePointer::Default);
    return true;
}

StoreTrouble HistoryRules::listKey()
{
    view_.clearEntries();
    for (std::string &entry : urlHistory::read(store_, &listedMark_))
        view_.addEntry(std::move(entry));
    // Asked after the listing, so that a read that failed during it is told.
    const StoreTrouble trouble = store_.dataTrouble();
    if (trouble) {
        listedMark_ = 0;
        view_.setMousePointer(MousePointer::Default);
        view_.showWarning(messages::dataMissing(trouble));
        view_.setMousePointer(MousePointer::Busy);
    }
    return trouble;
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
        const bool retry = view_.askRetry(messages::wineHolds(held.path, held.detail));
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
    // The window shows the last listing as it read it: while the store says
    // that the data is unchanged since, there is nothing to read again.
    if (listedMark_ != 0 && store_.unchangedSince(listedMark_))
        return true;
    return urlHistory::read(store_) == listed;
}

// The list is the run URL_1 ... URL_N, so entry p stands for the value
// URL_(p + 1). Every later entry is written one number lower, the selected one
// leaves the list, and URL_N, the run's last, is deleted. Nothing else of the
// key is written: with nothing selected, nothing at all, since the value one
// past the run may be one that is no address.
void HistoryRules::deleteSelectedEntry()
{
    view_.setMousePointer(MousePointer::Busy);
    const int selected = view_.selectedPosition();
    const int count = view_.entryCount();

    if (selected < 0 || selected >= count) {
        view_.setDeleteEnabled(false);
        view_.setMousePointer(MousePointer::Default);
        return;
    }
    // Nothing is written while Wine holds the data; giving up leaves the list
    // and the key as they are.
    if (!waitUntilWritable()) {
        view_.setMousePointer(MousePointer::Default);
        return;
    }

    // Every text the delete writes is taken from the list before the first
    // write, so that nothing a face does while reading stops it half-way.
    std::vector<std::string> listed;
    listed.reserve(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p)
        listed.push_back(view_.entryText(p));

    // The message is told of whether the list read again is what is stored.
    const auto told = [this](const std::function<Message(const StoreTrouble &unread)> &message) {
        store_.discardUnsaved();
        const StoreTrouble unread = listKey();
        view_.setDeleteEnabled(false);
        view_.setMousePointer(MousePointer::Default);
        view_.showWarning(message(unread));
    };
    // The list may be older than the key: another window or program may
    // have written it since. A delete worked out from it would then write
    // over what they wrote.
    if (!store_.beginUnit([&] { return keyHolds(listed); })) {
        told(messages::historyChanged);
        return;
    }

    const auto start = Clock::now();
    bool progress = false;
    Clock::time_point shown;
    const int moves = count - 1 - selected;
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
    for (int p = selected + 1; p < count; ++p) {
        mdl::SetValue(store_, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(p),
                      REG_SZ, listed[static_cast<std::size_t>(p)]);
        if (due(p - selected))
            view_.showProgress(messages::moving(p - selected, moves), p - selected, moves);
    }
    view_.removeEntry(selected);
    listedMark_ = 0; // the window no longer shows that listing
    mdl::DeleteValue(store_, urlHistory::root, urlHistory::keyPath, urlHistory::valueName(count));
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
        told([&](const StoreTrouble &unread) {
            return trouble.kind == Kind::changedMeanwhile
                       ? messages::historyChanged(unread)
                       : messages::notSaved(trouble, false, unread);
        });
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

// Why a rewrite cut short was not put back: more than one copy beside it.
#ifdef ENOTUNIQ
constexpr int severalCopies = ENOTUNIQ;
#else
constexpr int severalCopies = -1; // no such store here
#endif

// A folder as a shell takes it back whole when the line is pasted: in double
// quotes, which read best, unless the name has what a shell reads inside them
// ($, `, \, ", and ! in an interactive bash); then in single quotes.
std::string shellWord(const std::string &path)
{
    if (path.find_first_of("$`\\\"!") == std::string::npos)
        return "\"" + path + "\"";
    std::string word = "'";
    for (const char c : path)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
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

Message wineHolds(const std::string &prefix, const std::string &serverTmp)
{
    // The command on a line of its own, to be read, or copied, whole. A
    // wineserver -k finds the server only under the TMPDIR it was started
    // with: named when that is not Vexlo's own, as a shell's may not be.
    const char *own = std::getenv("TMPDIR");
    const std::string ours = own && *own ? own : "/tmp";
    const std::string tmp =
        serverTmp.empty() || serverTmp == ours ? "" : " TMPDIR=" + shellWord(serverTmp);
    return {title, "Wine on yhä käynnissä Wine-kansiossa " + prefix +
                       ". Vexlo ei voi tallentaa muutoksia, kun Wine on käynnissä.\r"
                       "Sulje kaikki Wine-ohjelmat tai lopeta Wine komennolla\r"
                       "WINEPREFIX=" +
                       shellWord(prefix) + tmp +
                       " wineserver -k\rja valitse sitten Yritä uudelleen."};
}

Message dataMissing(const StoreTrouble &trouble)
{
    const std::string &path = trouble.path;
    const bool failed = trouble.error != 0 && trouble.error != ENOENT;
    std::string what;
    if (trouble.kind == Kind::noFolder && path.empty())
        what = noPrefix();
    else if (trouble.kind == Kind::noFolder && failed)
        what = "Wine-kansiota " + path + " ei voitu lukea: " + reason(trouble.error) + " (" + path +
               "). Luettelo voi olla vajaa tai vanhentunut.";
    else if (trouble.kind == Kind::noFolder)
        what = "Wine-kansiota " + path + " ei ole, joten osoitteita ei voi lukea.";
    else if (trouble.kind == Kind::cutShort && trouble.error == severalCopies)
        what = "Tiedoston " + path + " tallennus jäi kesken, ja sen vieressä on useampi kopio (" +
               trouble.detail +
               "). Vexlo ei voi tietää, mikä niistä on tiedoston oikea sisältö, joten se ei "
               "palauttanut mitään. Osoitteita ei voi lukea eikä muuttaa, ennen kuin tiedosto "
               "on palautettu käsin: kopion lopussa on 32 tavun tarkiste, joka ei kuulu "
               "tiedostoon.";
    else if (trouble.kind == Kind::cutShort && trouble.error == ENOENT)
        what = "Tiedoston " + path +
               " tallennus jäi kesken, eikä sen vieressä ole ehjää kopiota, josta Vexlo voisi "
               "palauttaa sen, joten osoitteita ei voi lukea eikä muuttaa.";
    else if (trouble.kind == Kind::cutShort && trouble.error != 0)
        what = "Tiedoston " + path +
               " tallennus jäi kesken, eikä Vexlo voinut palauttaa sitä samassa kansiossa "
               "olevasta kopiosta: " +
               reason(trouble.error) + " (" + path +
               "). Kopio on tallessa, ja Vexlo yrittää uudelleen seuraavalla kerralla; siihen "
               "asti osoitteita ei voi lukea eikä muuttaa.";
    else if (trouble.kind == Kind::cutShort)
        what = "Tiedoston " + path +
               " tallennus jäi kesken, eikä Vexlo voinut vielä palauttaa sitä ennalleen "
               "samassa kansiossa olevasta kopiosta. Vexlo palauttaa sen, kun Wine ei ole "
               "käynnissä ja kansioon voi kirjoittaa; siihen asti osoitteita ei voi lukea eikä "
               "muuttaa.";
    else if (trouble.kind == Kind::writeFailed)
        what = "Tiedoston " + path +
               " tallennus oli jäänyt kesken. Vexlo palautti sen ennalleen samassa kansiossa "
               "olevasta kopiosta, mutta palautusta ei saatu tallennettua levylle: " +
               reason(trouble.error) + " (" + path +
               "). Kopio jätettiin tallelle, ja Vexlo palauttaa tiedoston siitä uudelleen, jos "
               "palautus ei säilynyt. Luettelossa ovat osoitteet sellaisina kuin ne palautettiin.";
    else if (trouble.error == ENOENT)
        what = "Tiedostoa " + path + " ei ole, joten osoitteita ei voi lukea.";
    else if (failed)
        what = "Tiedostoa " + path + " ei voitu lukea: " + reason(trouble.error) + " (" + path +
               "). Luettelo voi olla vajaa tai vanhentunut.";
    else
        what = "Tiedosto " + path +
               " ei ole Wine-rekisteri, joten osoitteita ei voi lukea eikä muuttaa.";
    return {title, what + "\r" + whereLooked()};
}

Message notSaved(const StoreTrouble &trouble, bool atEnd, const StoreTrouble &unread)
{
    const std::string what =
        atEnd ? "Kaikkia muutoksia ei voitu tallentaa" : "Poistoa ei voitu tallentaa";
    std::string why;
    if (trouble.kind == Kind::heldByWine)
        why = ", koska Wine käynnistyi Wine-kansiossa " + trouble.path + ".";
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
    // A list that could not be read again is not what is stored: the box
    // before this one said why.
    if (atEnd || unread)
        return {title, what + why};
    return {title,
            what + why + "\rLuettelossa ovat nyt osoitteet sellaisina kuin ne on tallennettu."};
}

Message historyChanged(const StoreTrouble &unread)
{
    if (unread && unread.error != 0)
        return {title, "Mitään ei poistettu, koska osoitteita ei voitu lukea: " +
                           reason(unread.error) + " (" + unread.path + ")."};
    if (unread)
        return {title,
                "Mitään ei poistettu, koska osoitteita ei voitu lukea (" + unread.path + ")."};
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
    return "Odotetaan Winen sulkeutumista Wine-kansiossa " + prefix + "...";
}

std::string reason(int error)
{
    // The system's own English wording follows ours, as every system gives
    // it whatever its locale: what a user can search for.
#ifdef _WIN32
    const std::string system = std::strerror(error);
#else
    locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string system = c ? ::strerror_l(error, c) : std::strerror(error);
    if (c)
        ::freelocale(c);
#endif
    std::string ours;
    switch (error) {
    case ENOSPC:
        ours = "Laitteella ei ole tilaa jäljellä";
        break;
#ifdef EDQUOT
    case EDQUOT:
        ours = "Levykiintiö ylittynyt";
        break;
#endif
    case EACCES:
        ours = "Lupa evätty";
        break;
    case EPERM:
        ours = "Toiminto ei ole sallittu";
        break;
    case EROFS:
        ours = "Kirjoitussuojattu tiedostojärjestelmä";
        break;
    case EIO:
        ours = "I/O-virhe";
        break;
    case EFBIG:
        ours = "Liian suuri tiedosto";
        break;
    case EMLINK:
        ours = "Liian monta linkkiä";
        break;
    case ENOENT:
        ours = "Tiedostoa tai kansiota ei ole";
        break;
    case ENOTDIR:
        ours = "Ei ole kansio";
        break;
    case EISDIR:
        ours = "On kansio";
        break;
#ifdef ELOOP
    case ELOOP:
        ours = "Liian monta symbolisten linkkien tasoa";
        break;
#endif
    case EMFILE:
    case ENFILE:
        ours = "Liian monta avointa tiedostoa";
        break;
    case ENOMEM:
        ours = "Muistin varaaminen ei onnistu";
        break;
    case EBUSY:
        ours = "Laite tai resurssi varattu";
        break;
#ifdef ESTALE
    case ESTALE:
        ours = "Vanhentunut tiedostokahva";
        break;
#endif
    default:
        ours = "järjestelmän virhe " + std::to_string(error);
        break;
    }
    return ours + " / " + system;
}

} // namespace messages

} // namespace vexlo
