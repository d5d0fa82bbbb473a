// SPDX-License-Identifier: MIT
// The durable write on its own, without a store: after every state a power
// cut could leave, torn writes too, the file is its old bytes or its new
// ones; a rewrite in place may also leave a marked file, whose copy beside it
// putBackCopy makes the old bytes again. Whatever else is left, the clean-up
// takes away, and nothing of the file's.
#include "crash_states.h"
#include "durable_file.h"
#include "prefix_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace vexlo;
namespace fs = std::filesystem;

namespace {

using files::Fd;
using files::FileOps;

// `size` bytes that start as user.reg does (never with the mark), each line
// telling `seed` and its place, so that no two texts share a block.
std::string textOf(std::size_t size, char seed)
{
    std::string text = "WINE REGISTRY Version 2\n";
    for (int line = 0; text.size() < size; ++line)
        text +=
            "\"URL_" + std::to_string(line) + "\"=\"" + seed + std::to_string(line * 7919) + "\"\n";
    text.resize(size);
    return text;
}

// The text handed over in three pieces, as the store hands its lines.
durable::Text piecesOf(const std::string &text)
{
    return [text](const std::function<bool(std::string_view)> &sink) {
        const std::size_t third = text.size() / 3;
        const std::string_view all(text);
        return sink(all.substr(0, third)) && sink(all.substr(third, third)) &&
               sink(all.substr(2 * third));
    };
}

bool isMarked(const std::string &bytes)
{
    if (bytes.empty())
        return false;
    const std::string_view first = std::string_view(bytes).substr(0, 4096);
    return bytes[0] == '#' || first.find_first_not_of('\0') == std::string_view::npos;
}

class DurableFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vexlo-durable-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        folder = pattern;
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        fs::remove(link());
    }
    fs::path file() const { return folder / "user.reg"; }
    fs::path link() const { return folder.string() + "-link"; }
    void write(const std::string &text) const
    {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    }
    std::vector<std::string> names(const fs::path &in) const
    {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(in))
            found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    }
    // A fresh folder holding `state`.
    fs::path laidOut(const vexlo::testing::FolderState &state) const
    {
        std::string pattern = (fs::temp_directory_path() / "vexlo-durable-state-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return {};
        for (const auto &[name, bytes] : state)
            std::ofstream(fs::path(pattern) / name, std::ios::binary) << bytes;
        return pattern;
    }
    fs::path folder;
};

constexpr std::uint64_t made = 0x1dd8ee74eb42000ull;

int rewrite(const FileOps &ops, const fs::path &folder, const std::string &text)
{
    durable::Target target(ops);
    if (const int error = durable::resolve(ops, folder, "user.reg", target))
        return error;
    durable::FolderLock lock(ops);
    bool changed = false;
    Fd written(ops);
    const int error = durable::rewriteInPlace(
        ops, target, piecesOf(text), off_t(text.size()), made, lock,
        [](const struct stat *) { return true; }, {}, changed, written);
    return error ? error : changed ? EAGAIN : 0;
}

int replace(const FileOps &ops, const fs::path &folder, const std::string &text)
{
    durable::Target target(ops);
    if (const int error = durable::resolve(ops, folder, "user.reg", target))
        return error;
    const Fd old(ops, target.exists ? ops.openAt(target.dir.get(), "user.reg", O_RDONLY, 0) : -1);
    durable::FolderLock lock(ops);
    bool changed = false;
    Fd written(ops);
    const int error = durable::replace(
        ops, target, piecesOf(text), 0644, lock, [](const struct stat *) { return true; },
        old.get(), {}, changed, written);
    return error ? error : changed ? EAGAIN : 0;
}

// Both writes, one block and several, growing and shrinking, with unnamed
// temporary files and with named ones, and in place with a whole copy of an
// earlier rewrite still beside the file (it must go before the mark, or a
// marked file would have two).
TEST_F(DurableFileTest, EveryStateAPowerCutLeavesIsTheOldFileOrTheNewOrOneThatIsPutBack)
{
    struct Case
    {
        const char *label;
        std::optional<std::size_t> oldSize; // none: no file yet
        std::size_t newSize;
        bool inPlace;
        bool tmpfile;
        bool staleCopy = false;
    };
    const Case cases[] = {
        {"replaced, one block", 300, 900, false, true},
        {"replaced, growing over blocks", 5000, 14000, false, true},
        {"replaced, shrinking, named temporary files", 14000, 5000, false, false},
        {"made, named temporary files", std::nullopt, 9000, false, false},
        {"in place, one block", 300, 900, true, true},
        {"in place, growing over blocks", 5000, 14000, true, true},
        {"in place, shrinking over blocks", 14000, 5000, true, true},
        {"in place, named temporary files", 9000, 12000, true, false},
        {"in place, an earlier copy beside", 9000, 12000, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::remove(link());
        std::string oldText = c.oldSize ? textOf(*c.oldSize, 'a') : std::string();
        const std::string newText = textOf(c.newSize, 'b');
        if (c.oldSize)
            write(oldText);
        if (c.staleCopy) {
            // A rewrite whose copy could not go: it stays, whole, beside the
            // file that the rewrite made.
            FileOps keeping = FileOps::system();
            keeping.unlinkAt = [](int, const char *) {
                errno = EIO;
                return -1;
            };
            oldText = textOf(*c.oldSize + 100, 'm');
            ASSERT_EQ(rewrite(keeping, folder, oldText), 0);
            ASSERT_EQ(vexlo::testing::readFile(file()), oldText);
            ASSERT_EQ(names(folder).size(), 2u) << "no copy beside";
        }
        if (c.inPlace)
            fs::create_hard_link(file(), link());
        const FileOps inner = c.tmpfile ? FileOps::system() : vexlo::testing::withoutTmpfile();
        vexlo::testing::CrashStates crash(folder, inner);
        ASSERT_EQ((c.inPlace ? rewrite : replace)(crash.ops(), folder, newText), 0);
        ASSERT_EQ(vexlo::testing::readFile(file()), newText);
        if (c.inPlace) {
            EXPECT_EQ(vexlo::testing::readFile(link()), newText)
                << "another name of the file kept the old";
        }
        EXPECT_EQ(names(folder), std::vector<std::string>{"user.reg"});

        std::size_t marked = 0;
        // The marked files that whole writes leave; any other is a torn one.
        const std::string tail =
            oldText.size() > newText.size() ? oldText.substr(newText.size()) : std::string();
        const auto markedOf = [](const std::string &text) {
            // Built by appending: GCC 12 warns of an overlap in "#" + text.
            std::string withMark = text.empty() ? std::string() : std::string("#");
            withMark.append(text, text.empty() ? 0 : 1);
            return withMark;
        };
        const std::vector<std::string> unTorn = {markedOf(oldText), markedOf(newText),
                                                 markedOf(newText) + tail};
        std::size_t torn = 0;
        for (const vexlo::testing::FolderState &state : crash.states()) {
            std::string held;
            for (const auto &[name, bytes] : state)
                held += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
            SCOPED_TRACE("the folder held" + held);
            const auto it = state.find("user.reg");
            if (!c.oldSize && it == state.end())
                continue; // not made yet
            ASSERT_NE(it, state.end()) << "the file is gone";
            const std::string &left = it->second;
            const fs::path laid = laidOut(state);
            ASSERT_FALSE(laid.empty());
            const FileOps ops = FileOps::system();
            durable::Target target(ops);
            ASSERT_EQ(durable::resolve(ops, laid, "user.reg", target), 0);
            std::string whole = left;
            if (left != oldText && left != newText) {
                EXPECT_TRUE(c.inPlace && isMarked(left))
                    << "the file is neither the old nor the new";
                ++marked;
                torn += std::find(unTorn.begin(), unTorn.end(), left) == unTorn.end();
                durable::FolderLock lock(ops);
                std::vector<std::string> copies;
                EXPECT_EQ(durable::putBackCopy(ops, target, lock, copies), 0)
                    << "copies: " << copies.size();
                whole = oldText;
                EXPECT_EQ(vexlo::testing::readFile(laid / "user.reg"), oldText) << "not put back";
            }
            // What else is there is ours, and goes; the file stays as it is.
            EXPECT_EQ(durable::removeLeftovers(ops, target, ""), 0);
            EXPECT_EQ(names(laid), std::vector<std::string>{"user.reg"});
            EXPECT_EQ(vexlo::testing::readFile(laid / "user.reg"), whole);
            fs::remove_all(laid);
        }
        EXPECT_GE(crash.states().size(), 3u);
        if (c.inPlace) {
            EXPECT_GT(marked, 0u) << "no state of a rewrite cut short";
            if (c.newSize > 4096) {
                EXPECT_GT(torn, 0u) << "no state of a write torn";
            }
        }
    }
}

} // namespace
