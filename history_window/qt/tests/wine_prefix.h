// SPDX-License-Identifier: MIT
#pragma once

#include "mdl_quorl.h"
#include "url_history.h"
#include "user_reg_store.h"

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::testing {

// A Wine prefix in a temporary folder whose user.reg the test writes.
class WinePrefix
{
public:
    WinePrefix()
    {
        if (!dir_.isValid())
            throw std::runtime_error("no temporary folder");
    }

    std::filesystem::path path() const { return dir_.path().toStdString(); }
    std::filesystem::path file() const { return path() / "user.reg"; }

    // Writes a user.reg that holds the URL history key with these value lines
    // (e.g. "\"URL_1\"=\"a\""), replacing the file the way another program
    // would: a new file renamed over the old one.
    void writeKey(const std::vector<std::string> &valueLines) const
    {
        const std::filesystem::path temporary = path() / "user.reg.new";
        {
            std::ofstream out(temporary, std::ios::binary);
            out << "WINE REGISTRY Version 2\n"
                   ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                   "\n#arch=win64\n"
                   "\n[Software\\\\Netscape\\\\Netscape Navigator\\\\URL History] 1700000000\n";
            for (const std::string &line : valueLines)
                out << line << '\n';
        }
        std::filesystem::rename(temporary, file());
    }

    // The key as a fresh store reads it: "NAME=DATA" in enumeration order,
    // with " type N" after values that are not strings.
    std::vector<std::string> readKey() const
    {
        UserRegStore store(path());
        std::vector<std::string> values;
        for (std::int32_t index = 0;; ++index) {
            const mdlQuorl::EnumResult value =
                mdlQuorl::EnumValue(store, urlHistory::root, urlHistory::keyPath, index);
            if (value.data == mdlQuorl::notFound)
                return values;
            values.push_back(value.name + "=" + value.data +
                             (value.type == REG_SZ ? "" : " type " + std::to_string(value.type)));
        }
    }

private:
    QTemporaryDir dir_;
};

// The value lines of URL_1 ... URL_n holding `texts` (plain ASCII without
// quotes or backslashes), in the order Wine writes them: by name as text, so
// URL_10 comes before URL_2.
inline std::vector<std::string> urlLines(const std::vector<std::string> &texts)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string line = "\"";
        line += urlHistory::valueName(static_cast<int>(i + 1));
        line += "\"=\"";
        line += texts[i];
        line += '"';
        lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What readKey gives for a key holding `texts` as URL_1 ... URL_n.
inline std::vector<std::string> urlValues(const std::vector<std::string> &texts)
{
    std::vector<std::string> values;
    for (std::size_t i = 0; i < texts.size(); ++i)
        values.push_back(urlHistory::valueName(static_cast<int>(i + 1)) + "=" + texts[i]);
    return values;
}

} // namespace vexlo::testing
