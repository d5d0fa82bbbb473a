// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// <windows.h> has macros of these names; keep them out of our declarations.
#pragma push_macro("HKEY_CURRENT_USER")
#undef HKEY_CURRENT_USER
#pragma push_macro("REG_NONE")
#undef REG_NONE
#pragma push_macro("REG_SZ")
#undef REG_SZ
#pragma push_macro("REG_EXPAND_SZ")
#undef REG_EXPAND_SZ
#pragma push_macro("REG_BINARY")
#undef REG_BINARY
#pragma push_macro("REG_DWORD")
#undef REG_DWORD
#pragma push_macro("REG_MULTI_SZ")
#undef REG_MULTI_SZ

namespace vexlo {

// A key handle as the registry functions pass it around. Predefined roots are
// the 32-bit values below; an open key is whatever the store hands out, and 0
// is the empty handle.
using KeyHandle = std::uintptr_t;

inline constexpr KeyHandle HKEY_CURRENT_USER = 0x80000001;

// Registry type codes.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;

// Windows status codes, as the registry functions return them. Plain names
// rather than the ERROR_ macros, so that this header can sit beside <windows.h>.
namespace status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t fileNotFound = 2;
inline constexpr std::int32_t accessDenied = 5;
inline constexpr std::int32_t invalidHandle = 6;
inline constexpr std::int32_t writeFault = 29;
inline constexpr std::int32_t lockViolation = 33;
inline constexpr std::int32_t invalidParameter = 87;
inline constexpr std::int32_t badPathName = 161;
inline constexpr std::int32_t moreData = 234;
inline constexpr std::int32_t noMoreItems = 259;
inline constexpr std::int32_t noAccess = 998;
inline constexpr std::int32_t badDatabase = 1009;
inline constexpr std::int32_t registryIoFailed = 1016;
inline constexpr std::int32_t keyDeleted = 1018;
} // namespace status

// What a store knows beyond the statuses of its operations, so that the
// window never tells the user that a change was saved when it was not.
struct StoreTrouble
{
    enum class Kind
    {
        none,
        noFolder,    // the folder the store keeps its data in does not exist
        notRegistry, // the store's file is not a registry it can read and write
        heldByWine,  // a running Wine holds the data and would overwrite our changes
        writeFailed, // changes were made that could not be written
        // A unit's basis no longer held where its write was decided: another
        // program or window changed the data since; nothing was written.
        changedMeanwhile,
        // The store's file was left half-rewritten in place (a crash or kill)
        // and could not be put back yet; it is kept as it is until it can be.
        cutShort,
        // A text of the data has no exact form among the store's 8-bit texts
        // (string data of an odd number of bytes, say), so that writing it
        // back would change it: a unit that read it was refused before its
        // first change, and nothing was written. `detail` names the value.
        notExact,
    };
    Kind kind = Kind::none;
    std::string path{};      // the folder or file concerned
    int error = 0;           // writeFailed: the system's error number, 0 when there is none
    std::int32_t status = 0; // writeFailed: the status the failed write returned
    std::string detail{};    // writeFailed: the system's own text for it, when it gives one;
                             // heldByWine: the TMPDIR the server was started with, when known

    explicit operator bool() const { return kind != Kind::none; }
};

// The seven registry operations that the routines of mdlQuorl use, with the
// arguments, results and statuses of the advapi32 functions of the same names
// (the forms that take 8-bit texts). Names are case-insensitive and keep their
// case. What the 8-bit texts mean is the store's: the Wine file store takes
// them as UTF-8, the advapi32 store as UTF-8 on Windows NT and in the ANSI
// code page on Windows 95, 98 and ME. Lengths are in bytes of those texts.
class RegistryStore
{
public:
    virtual ~RegistryStore() = default;

    // Opens an existing key; never creates anything. A null or empty subKey
    // gives `root` itself, unchecked (a root of 0 gives 0 with success). On
    // failure *result is 0 and the status says why: fileNotFound for a missing
    // key, invalidHandle for a root that is not open, badPathName for a sub-key
    // that starts with a backslash, moreData for one of more than 260
    // characters and invalidParameter for a level of more than 256 (characters
    // as UTF-16 code units, what advapi32 turns the text into).
    virtual std::int32_t RegOpenKeyA(KeyHandle root, const char *subKey, KeyHandle *result) = 0;

    // Reads the value at `index` in the store's enumeration order.
    // In: *valueNameLen and *dataLen are the buffers' capacities in bytes.
    // Out on success: *valueNameLen is the name's length without its terminator,
    // *dataLen the bytes of data (a string's NUL counted when stored with one).
    // A string stored without a NUL gets one after its data when the buffer
    // has room for it; *dataLen does not count it.
    // noMoreItems past the last value. moreData when something does not fit;
    // *type is filled in then and *valueNameLen keeps its value:
    // - the data (looked at first): nothing is copied, *dataLen becomes the
    //   size needed;
    // - only the name (its length + 1 exceeds *valueNameLen): the name is
    //   copied cut to fit, terminated; data and *dataLen as on success. The
    //   length the name needs is not reported: grow the buffer and ask again.
    // `data` may be null to ask for the size only; `reserved` must be null.
    virtual std::int32_t RegEnumValueA(KeyHandle key, std::uint32_t index, char *valueName,
                                       std::uint32_t *valueNameLen, std::uint32_t *reserved,
                                       std::uint32_t *type, unsigned char *data,
                                       std::uint32_t *dataLen) = 0;

    // Opens a key, creating it and any missing parents; a null or empty subKey
    // opens `root` again. A sub-key that RegOpenKeyA refuses is refused with
    // the same status; nothing is created then, but for a level that is too
    // long the levels before it are (Wine's server makes them in turn). On
    // failure *result is 0.
    virtual std::int32_t RegCreateKeyA(KeyHandle root, const char *subKey, KeyHandle *result) = 0;

    // Creates or replaces a value with exactly the bytes given. A null or
    // empty name is the key's default value. noAccess when `data` is null
    // and dataLen is not 0.
    virtual std::int32_t RegSetValueExA(KeyHandle key, const char *valueName,
                                        std::uint32_t reserved, std::uint32_t type,
                                        const unsigned char *data, std::uint32_t dataLen) = 0;

    // Writes the key's changes to permanent storage before returning;
    // HKEY_CURRENT_USER itself too.
    virtual std::int32_t RegFlushKey(KeyHandle key) = 0;

    // Removes a value; fileNotFound when it does not exist.
    virtual std::int32_t RegDeleteValueA(KeyHandle key, const char *valueName) = 0;

    // Releases a handle; invalidHandle for 0 or a handle that is not open.
    // HKEY_CURRENT_USER succeeds and stays usable: it is never released.
    virtual std::int32_t RegCloseKey(KeyHandle key) = 0;

    // Beyond advapi32, with what the Windows registry gives as defaults: it is
    // always there, nothing outside it holds it, and a failed write is reported
    // by the call that made it.

    // A unit of work: the changes of one user action, kept whole or not at
    // all. `basis` says whether the data is still what the action was worked
    // out from; it reads through this store, as the routines do, and changes
    // nothing.
    //
    // beginUnit asks `basis` on the data as it is now and returns false when
    // it does not hold: nothing is begun, and the caller changes nothing.
    // Otherwise the changes up to endUnit are the unit's; a flush among them
    // makes nothing durable (a store may keep them in memory until the end).
    // Units do not nest.
    virtual bool beginUnit(const std::function<bool()> &basis) { return basis(); }
    // Writes the unit's changes, all or none, and says which: nothing when all
    // are stored; changedMeanwhile when `basis` no longer held where the write
    // was decided, so that nothing was written; otherwise what unsaved() says.
    // Changes that were not stored stay unsaved() until discardUnsaved().
    // `writing` is called before each step of the write that may take long,
    // so that a face can show that it is busy and keep its windows painted.
    virtual StoreTrouble endUnit(const std::function<void()> &writing)
    {
        (void)writing;
        return unsaved();
    }

    // A listing: the caller reads the values of root\path from index 0 on, a
    // routine (open, read, close) per value, until endListing. The store may
    // look at its data once, at the start, and answer every read of the
    // listing from what it saw then. Listings do not nest.
    virtual void beginListing(KeyHandle root, std::string_view path)
    {
        (void)root;
        (void)path;
    }
    // Ends the listing. Returns a mark of the data it read, for
    // unchangedSince(); 0 when the store cannot tell later (the default),
    // when the listing did not read every value in turn up to noMoreItems,
    // or when the data changed during it.
    virtual std::uint64_t endListing() { return 0; }
    // Whether the data is still exactly what the listing that gave `mark`
    // read: nothing changed through this store, and nothing outside it, since.
    // False whenever the store cannot tell; a caller then reads again.
    virtual bool unchangedSince(std::uint64_t mark)
    {
        (void)mark;
        return false;
    }

    // Whether the data is where the store looks for it: noFolder or notRegistry.
    virtual StoreTrouble dataTrouble() { return {}; }
    // Whether another program holds the data now, so that a write would be
    // refused or lost: heldByWine, with the prefix folder.
    virtual StoreTrouble holder() { return {}; }
    // Changes that were made but are not written, with why the last attempt
    // failed (writeFailed); none once everything made has been written.
    virtual StoreTrouble unsaved() { return {}; }
    // Forgets the changes that unsaved() reports, so that reads show what is
    // written. Nothing else changes.
    virtual void discardUnsaved() {}
    // Writes every change still waiting, as at the end of the program, and
    // reports what could not be written, as unsaved() does.
    virtual StoreTrouble finish() { return unsaved(); }
};

} // namespace vexlo

#pragma pop_macro("REG_MULTI_SZ")
#pragma pop_macro("REG_DWORD")
#pragma pop_macro("REG_BINARY")
#pragma pop_macro("REG_EXPAND_SZ")
#pragma pop_macro("REG_SZ")
#pragma pop_macro("REG_NONE")
#pragma pop_macro("HKEY_CURRENT_USER")
