// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::testing {

// A store of one key that logs every call. Its enumeration follows Wine's
// advapi32 in statuses, buffer sizes and what a moreData fills in; any
// operation can be told to throw.
class RecordingStore : public RegistryStore
{
public:
    // The data is handed out byte for byte, so a string's terminator is there only if the test put
    // it there.
    struct StoredValue
    {
        std::string name;
        std::uint32_t type;
        std::vector<unsigned char> data;
    };

    // The one handle that opening or creating the key gives out; calls on a key answer any other
    // with invalidHandle.
    static constexpr KeyHandle openHandle = 0x1234;

    // While false, opening fails with fileNotFound and a handle of 0; RegCreateKeyA sets it to
    // true.
    bool keyExists = true;
    std::string throwIn; // name of the operation that throws
    // Whether a name that does not fit reports its length, as advapi32's does not.
    bool reportsNameLength = false;
    // In enumeration order: the index is the position here, and nothing sorts them.
    std::vector<StoredValue> values;
    std::vector<std::string> calls;
    // The name and data capacities that each RegEnumValueA was given.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> enumCapacities;

    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override
    {
        log("RegOpenKeyA", root, subKey);
        *result = keyExists ? openHandle : 0;
        return keyExists ? status::success : status::fileNotFound;
    }

    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *, std::uint32_t *type,
                               unsigned char *data, std::uint32_t *dataLen) override
    {
        log("RegEnumValueA", key, std::to_string(index));
        // Taken before the lengths are overwritten below, and even when the handle or index is
        // then refused.
        enumCapacities.emplace_back(*valueNameLen, *dataLen);
        if (key != openHandle)
            return status::invalidHandle;
        if (index >= values.size())
            return status::noMoreItems;
        const StoredValue &v = values[index];
        *type = v.type;
        // dataLen is both the capacity given and the size returned, so the capacity is saved
        // before the size replaces it.
        const std::uint32_t capacity = *dataLen;
        *dataLen = static_cast<std::uint32_t>(v.data.size());
        // Type and needed size are already set here, while the name and its length stay as the
        // caller passed them.
        if (v.data.size() > capacity)
            return status::moreData;
        // An empty vector may have a null data(), which memcpy must not be given even for no
        // bytes.
        if (!v.data.empty())
            std::memcpy(data, v.data.data(), v.data.size());
        // The capacity counts the NUL: "URL_1" needs 6, and with 5 the buffer gets "URL_" and a
        // NUL. The data has been copied in full by then.
        if (v.name.size() + 1 > *valueNameLen) {
            // With a capacity of 0, the subtraction below would wrap around.
            if (*valueNameLen > 0) {
                std::memcpy(valueName, v.name.data(), *valueNameLen - 1);
                valueName[*valueNameLen - 1] = '\0';
            }
            if (reportsNameLength)
                *valueNameLen = static_cast<std::uint32_t>(v.name.size());
            return status::moreData;
        }
        // The length returned leaves out the NUL, so "URL_1" takes a capacity of 6 and reports 5.
        std::memcpy(valueName, v.name.c_str(), v.name.size() + 1);
        *valueNameLen = static_cast<std::uint32_t>(v.name.size());
        return status::success;
    }

    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override
    {
        log("RegCreateKeyA", root, subKey);
        keyExists = true;
        *result = openHandle;
        return status::success;
    }

    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override
    {
        log("RegSetValueExA", key, std::string(valueName) + "," + std::to_string(type));
        if (key != openHandle)
            return status::invalidHandle;
        std::vector<unsigned char> bytes(data, data + dataLen);
        // A value that exists keeps its position, and a new one goes last. Names are compared
        // exactly, case included.
        for (StoredValue &v : values) {
            if (v.name == valueName) {
                v.type = type;
                v.data = bytes;
                return status::success;
            }
        }
        values.push_back({valueName, type, bytes});
        return status::success;
    }

    std::int32_t RegFlushKey(KeyHandle key) override
    {
        log("RegFlushKey", key);
        return key == openHandle ? status::success : status::invalidHandle;
    }

    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override
    {
        log("RegDeleteValueA", key, valueName);
        if (key != openHandle)
            return status::invalidHandle;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (it->name == valueName) {
                // Every later value moves down one index, which a caller deleting while it
                // enumerates must allow for.
                values.erase(it);
                return status::success;
            }
        }
        return status::fileNotFound;
    }

    std::int32_t RegCloseKey(KeyHandle key) override
    {
        log("RegCloseKey", key);
        return key == openHandle ? status::success : status::invalidHandle;
    }

    // The calls without their arguments, e.g. {"RegOpenKeyA", "RegCloseKey"}.
    std::vector<std::string> operations() const
    {
        std::vector<std::string> names;
        for (const std::string &call : calls)
            names.push_back(call.substr(0, call.find('(')));
        return names;
    }

private:
    void log(const char *operation, KeyHandle handle, const std::string &argument = {})
    {
        // Handles are written in decimal: closing openHandle gives "RegCloseKey(4660)". An empty
        // argument leaves out the comma too.
        calls.push_back(std::string(operation) + "(" + std::to_string(handle) +
                        (argument.empty() ? "" : "," + argument) + ")");
        // The call is recorded before it throws, and throws before the operation changes anything.
        // An empty throwIn matches no operation.
        if (throwIn == operation)
            throw std::runtime_error(operation);
    }
};

} // namespace vexlo::testing
