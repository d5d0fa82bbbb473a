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

std::vector<std::string> runOf(std::vector<mdlQuorl::EnumResult> values)
{
    // A run of n entries needs n values, so no larger number can be in it.
    constexpr std::size_t none = SIZE_MAX;
    constexpr std::size_t twice = SIZE_MAX - 1;
    std::vector<std::size_t> byNumber(values.size() + 1, none);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto number = static_cast<std::size_t>(entryNumber(values[i].name));
        if (number == 0 || number > values.size())
            continue;
        // Two values of one number cannot be in a registry; should a store
        // give them, which the browser reads is not known.
        byNumber[number] = byNumber[number] == none ? i : twice;
    }
    std::vector<std::string> run;
    for (std::size_t number = 1; number < byNumber.size(); ++number) {
        const std::size_t at = byNumber[number];
        if (at == none || at == twice || values[at].type != static_cast<std::int32_t>(REG_SZ))
            break;
        run.push_back(std::move(values[at].data));
    }
    return run;
}

std::vector<std::string> read(RegistryStore &store, std::uint64_t *mark)
{
    std::vector<mdlQuorl::EnumResult> values;
    store.beginListing(root, keyPath);
    for (std::int32_t index = 0;; ++index) {
        mdlQuorl::EnumResult value = mdlQuorl::EnumValue(store, root, keyPath, index);
        if (value.data == mdlQuorl::notFound)
            break;
        values.push_back(std::move(value));
    }
    const std::uint64_t listed = store.endListing();
    if (mark)
        *mark = listed;
    return runOf(std::move(values));
}

} // namespace vexlo::urlHistory
