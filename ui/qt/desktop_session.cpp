// SPDX-License-Identifier: MIT
#include "desktop_session.h"

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// As libwayland-client finds the compositor: a socket handed over in
// WAYLAND_SOCKET, else WAYLAND_DISPLAY (wayland-0 without it), an absolute
// path or a name in XDG_RUNTIME_DIR.
bool waylandAnswers()
{
    if (!env("WAYLAND_SOCKET").empty())
        return true;
    std::string name = env("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket left behind by a compositor that is gone refuses the connection.
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// As Qt's X11 platform connects: to DISPLAY, with its authorisation.
bool x11Answers()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

std::vector<std::string> platformsQtTries()
{
    std::vector<std::string> platforms;
    if (const std::string chosen = env("QT_QPA_PLATFORM"); !chosen.empty()) {
        std::string_view rest = chosen;
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            platforms.emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        return platforms;
    }
    if (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland")
        platforms.emplace_back("wayland");
    platforms.emplace_back("xcb");
    return platforms;
}

} // namespace

bool desktopSessionAnswers()
{
    for (const std::string &platform : platformsQtTries()) {
        // Options follow the name after a colon: xcb:foo.
        const std::string name = platform.substr(0, platform.find(':'));
        if (name.empty())
            continue;
        if (name.starts_with("wayland")) {
            if (waylandAnswers())
                return true;
        } else if (name == "xcb") {
            if (x11Answers())
                return true;
        } else {
            return true;
        }
    }
    return false;
}

} // namespace vexlo
