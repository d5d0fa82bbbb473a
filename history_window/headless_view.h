// SPDX-License-Identifier: MIT
#pragma once

#include "history_rules.h"

#include <string>
#include <vector>

namespace vexlo {

// The main window without a window, for running the program's own rules
// where no toolkit is (the benchmark's tool, the fuzz target): the list is a
// vector, the boxes are kept and answered at once (no retry), and the pause
// returns at once. A user of it may watch more by overriding.
class HeadlessView : public HistoryView
{
public:
    std::vector<std::string> entries;
    int selected = -1;
    std::vector<Message> warnings;

    void showWindow() override {}
    void closeAndEnd() override {}
    void setMousePointer(MousePointer) override {}
    void addEntry(std::string text) override { entries.push_back(std::move(text)); }
    void clearEntries() override
    {
        entries.clear();
        selected = -1;
    }
    int entryCount() const override { return int(entries.size()); }
    int selectedCount() const override { return selected >= 0 ? 1 : 0; }
    int selectedPosition() const override { return selected; }
    std::string entryText(int position) const override { return entries.at(std::size_t(position)); }
    void removeEntry(int position) override
    {
        entries.erase(entries.begin() + position);
        selected = -1;
    }
    void setDeleteEnabled(bool) override {}
    void showWarning(const Message &message) override { warnings.push_back(message); }
    bool askRetry(const Message &message) override
    {
        warnings.push_back(message);
        return false;
    }
    void showAbout() override {}
    void showProgress(const std::string &, int, int) override {}
    void hideProgress() override {}
    void pause(std::chrono::milliseconds) override {}
};

} // namespace vexlo
