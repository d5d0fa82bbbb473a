// SPDX-License-Identifier: MIT
#pragma once

#include "registry_store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// The program's only access to the registry: three routines that each open the
// key, do one thing and close it again. They never throw and never return a
// status; a failing step is passed over and the routine goes on with the next.
namespace vexlo::mdlQuorl {

// What EnumValue read, in positions 0, 1 and 2.
struct EnumResult
{
    std::int32_t type = 0; // 0: the type code as the store reported it
    std::string name;      // 1: the value's name
    std::string data;      // 2: the data as text, or notFound
};

// The data text of an EnumResult when no value could be read. A value whose
// data is exactly this text cannot be told from a failed read.
inline constexpr std::string_view notFound = "Not Found";

// The first read's buffers hold this many bytes each, terminator included.
inline constexpr std::uint32_t bufferSize = 2048;

// The value argument of SetValue: a text, or for type REG_DWORD a number.
using Value = std::variant<std::string, std::int64_t>;

// Reads the value at enumeration `index` of root\path. A REG_DWORD becomes its
// decimal number, at least three digits ("042"); any other type its data
// without the last byte (a string's NUL), and no data an empty text.
// Names and data of any length are read: the first read has buffers of
// bufferSize bytes, blank-filled; when the value does not fit (moreData), it
// is read again with the data buffer of the size the store reported and the
// name buffer grown, by doubling, up to the longest name the registry has
// (16383 characters of up to 3 bytes each).
// "Not Found" in `data` when the key cannot be opened, the index is past the
// last value, or a step or read failed; `name` is then the uncut name buffer
// of the last read, and `type` what that read left in it (0 when nothing).
EnumResult EnumValue(RegistryStore &store, KeyHandle root, std::string_view path,
                     const std::int32_t &index);

// Writes one value to root\path, creating the key if needed, then flushes it.
// REG_SZ: the text plus a NUL (a number is written as its decimal text).
// REG_DWORD: the value as a signed 32-bit number, least significant byte
// first; 0 when it does not convert. Any other type code writes nothing.
void SetValue(RegistryStore &store, KeyHandle root, std::string_view path, std::string_view name,
              std::int32_t type, const Value &value);

// Deletes one value of root\path. A missing key or value changes nothing.
void DeleteValue(RegistryStore &store, KeyHandle root, std::string_view path,
                 std::string_view name);

} // namespace vexlo::mdlQuorl
