// Files on device paths. A device path is a backslash path rooted at "\";
// DevicePathToHost says where it lies on this machine:
//   "\My Documents\..." -> the user's documents folder (XDG user dirs), or
//                          <SENDWICK_DEVICE_ROOT>/My Documents/... when set;
//   any other "\..."    -> <XDG data home>/sendwick/device/..., or
//                          <SENDWICK_DEVICE_ROOT>/... when set.
// Every function sets the last error on failure, as the device does.
// Threading: any thread may call these (the handle table is locked, the last
// error is per thread); one handle is used by one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/types.h"

inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1));

// The host path of a device path; nullopt (last error ERROR_INVALID_NAME)
// when the path is not absolute or climbs out of its root with "..".
std::optional<std::filesystem::path> DevicePathToHost(LPCWSTR devicePath);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath);

// Share mode 0 means no other open of the same file may coexist, within
// this process or across processes (an open that conflicts fails with
// ERROR_SHARING_VIOLATION).
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
// The 64-bit position is split into low and high halves as on the device;
// a failure answers INVALID_SET_FILE_POINTER with a last error other than 0.
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod);
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE handle);
