// SPDX-License-Identifier: MIT
#include "url_history.h"

#include <cstdint>

namespace vexlo::urlHistory {

namespace {

// A run longer than this would need more values than a key can list.
constexpr std::size_t maxDigits = 9;

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

int entryNumber(std::string_view name)
{
    // Only ASCII letters fold to "URL_", in every code page and in Wine's
    // and Windows' case tables alike.
    constexpr std::string_view prefix = "URL_";
    if (name.size() <= prefix.size() || name.size() > prefix.size() + maxDigits)
        return 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(name[i]) != prefix[i])
            return 0;
    }
    const std::string_view digits = name.substr(prefix.size());
    if (digits.front() == '0')
        return 0;
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

namespace {

// What the run needs of a value beside its data: its entry number, and this
// bit when it is no REG_SZ. Numbers stay below it (maxDigits).
constexpr std::uint32_t notText = 0x80000000u;

// The run in `data`, whose value i has numbers[i]: moved out of `data`, which
// is the run itself when the values come in the run's order (the store's
// natural order lists them so).
std::vector<std::string> runIn(const std::vector<std::uint32_t> &numbers,
                               std::vector<std::string> data)
{
    // A run of n entries needs n values, so no larger number can be in it.
    constexpr std::size_t none = SIZE_MAX;
    constexpr std::size_t twice = SIZE_MAX - 1;
    std::vector<std::size_t> byNumber(numbers.size() + 1, none);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t number = numbers[i] & ~notText;
        if (number == 0 || number > numbers.size())
            continue;
        // Two values of one number cannot be in a registry; should a store
        // give them, which the browser reads is not known.
        byNumber[number] = byNumber[number] == none ? i : twice;
    }
    std::size_t length = 0;
    bool inPlace = true;
    for (std::size_t number = 1; number < byNumber.size(); ++number) {
        const std::size_t at = byNumber[number];
        if (at == none || at == twice || (numbers[at] & notText))
            break;
        inPlace = inPlace && at == number - 1;
        ++length;
    }
    if (inPlace) {
        data.resize(length);
        return data;
    }
    std::vector<std::string> run;
    run.reserve(length);
    for (std::size_t number = 1; number <= length; ++number)
        run.push_back(std::move(data[byNumber[number]]));
    return run;
}

} // namespace

std::vector<std::string> read(RegistryStore &store, std::uint64_t *mark)
{
    // Each value's number and its data apart, not whole results: a listing
    // of thousands keeps no names, and its data becomes the run in place.
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> data;
    store.beginListing(root, keyPath);
    for (std::int32_t index = 0;; ++index) {
        mdlQuorl::EnumResult value = mdlQuorl::EnumValue(store, root, keyPath, index);
        if (value.data == mdlQuorl::notFound)
            break;
        numbers.push_back(std::uint32_t(entryNumber(value.name)) |
                          (value.type == static_cast<std::int32_t>(REG_SZ) ? 0 : notText));
        data.push_back(std::move(value.data));
    }
    const std::uint64_t listed = store.endListing();
    if (mark)
        *mark = listed;
    return runIn(numbers, std::move(data));
}

} // namespace vexlo::urlHistory
