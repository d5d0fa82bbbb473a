// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <QCursor>
#include <QGuiApplication>

#include <string>
#include <vector>

namespace vexlo::testing {

// Passes every call on to a real store and notes it, with whether the busy
// pointer showed at that moment.
class ObservingStore final : public RegistryStore
{
public:
    struct Call
    {
        std::string what; // "open", "enum 0", "set URL_1=b", "delete URL_4", ...
        bool busy;
    };

    explicit ObservingStore(RegistryStore &inner) : inner_(inner) {}

    // Grows with each noted call and is never cleared here; a test that wants only the calls of
    // one step has to empty it first.
    std::vector<Call> calls;

    // The changes in order: "set NAME=TEXT" (with " type N" unless a string
    // value) and "delete NAME".
    std::vector<std::string> changes() const
    {
        std::vector<std::string> result;
        for (const Call &call : calls) {
            // From "open", "set URL_1=b", "flush", "delete URL_4" this keeps the second and the
            // last. A change is listed even if the inner store refused it, since results are not
            // noted.
            if (call.what.starts_with("set ") || call.what.starts_with("delete "))
                result.push_back(call.what);
        }
        return result;
    }

    bool allBusy() const
    {
        // An empty list also gives true, so a test should check as well that calls were made.
        for (const Call &call : calls) {
            if (!call.busy)
                return false;
        }
        return true;
    }

    std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override
    {
        note("open");
        return inner_.RegOpenKeyA(root, subKey, result);
    }

    std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                               std::uint32_t *valueNameLen, std::uint32_t *reserved,
                               std::uint32_t *type, unsigned char *data,
                               std::uint32_t *dataLen) override
    {
        note("enum " + std::to_string(index));
        return inner_.RegEnumValueA(key, index, valueName, valueNameLen, reserved, type, data,
                                    dataLen);
    }

    std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) override
    {
        note("create");
        return inner_.RegCreateKeyA(root, subKey, result);
    }

    std::int32_t RegSetValueExA(KeyHandle key, const char *valueName, std::uint32_t reserved,
                                std::uint32_t type, const unsigned char *data,
                                std::uint32_t dataLen) override
    {
        // The length comes from dataLen, so zero bytes inside the data are kept. A REG_SZ value
        // normally counts its terminator: "b" arrives as two bytes and is noted as "b". Only one
        // trailing zero is dropped, and other types keep all their bytes.
        std::string text(reinterpret_cast<const char *>(data), dataLen);
        if (type == REG_SZ && !text.empty() && text.back() == '\0')
            text.pop_back();
        note("set " + std::string(valueName) + "=" + text +
             (type == REG_SZ ? "" : " type " + std::to_string(type)));
        return inner_.RegSetValueExA(key, valueName, reserved, type, data, dataLen);
    }

    std::int32_t RegFlushKey(KeyHandle key) override
    {
        note("flush");
        return inner_.RegFlushKey(key);
    }

    std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) override
    {
        note("delete " + std::string(valueName));
        return inner_.RegDeleteValueA(key, valueName);
    }

    std::int32_t RegCloseKey(KeyHandle key) override
    {
        note("close");
        return inner_.RegCloseKey(key);
    }

    bool beginUnit(const std::function<bool()> &basis) override
    {
        // Noted before the inner store gets the callback, so calls that the callback makes on this
        // wrapper are listed after "begin unit"; endUnit works the same way.
        note("begin unit");
        return inner_.beginUnit(basis);
    }
    StoreTrouble endUnit(const std::function<void()> &writing) override
    {
        note("end unit");
        return inner_.endUnit(writing);
    }
    // These three queries are passed on without a note, so they neither appear in an expected
    // sequence of calls nor count in allBusy().
    StoreTrouble dataTrouble() override { return inner_.dataTrouble(); }
    StoreTrouble holder() override { return inner_.holder(); }
    StoreTrouble unsaved() override { return inner_.unsaved(); }
    void discardUnsaved() override
    {
        note("discard");
        inner_.discardUnsaved();
    }
    StoreTrouble finish() override
    {
        note("finish");
        return inner_.finish();
    }

private:
    void note(std::string what)
    {
        // This is the top of Qt's override stack, or null when the stack is empty, which counts as
        // not busy. A cursor set on a single widget is not seen.
        const QCursor *cursor = QGuiApplication::overrideCursor();
        // Callers note before they forward, so the pointer is sampled as the call comes in, not
        // after the inner store has worked.
        calls.push_back({std::move(what), cursor && cursor->shape() == Qt::WaitCursor});
    }

    // Not owned: the inner store must outlive this object. HistoryWindowTest declares userReg
    // before store, so store is destroyed first.
    RegistryStore &inner_;
};

} // namespace vexlo::testing
