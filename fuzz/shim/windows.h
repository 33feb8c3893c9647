// The few Win32 declarations the parsing code uses, for a native (Linux)
// build of it under the fuzzer. native/win32_native.cpp implements them:
// text conversions for real, files and events in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cwchar>

using BOOL = int;
using UINT = unsigned int;
using UINT32 = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using LPCWSTR = const wchar_t*;
using HANDLE = void*;
using HKEY = struct NativeKey*;

// BOOL is int, so a true result may be any nonzero value: test it against FALSE, not against TRUE.
#define TRUE 1
#define FALSE 0
#define WINAPI
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define ERROR_SUCCESS 0L
// HRESULT is a signed 32-bit type, so this cast makes the value negative, which SUCCEEDED in
// objbase.h counts as failure.
#define E_FAIL (static_cast<HRESULT>(0x80004005))
#define CP_UTF8 65001u
#define CP_THREAD_ACP 3u
#define CSTR_EQUAL 2
#define LOCALE_INVARIANT 0x7Fu
#define LCMAP_UPPERCASE 0x200u
// WAIT_OBJECT_0 is zero, so testing a wait's result for truth counts the signalled case as false;
// compare with these names instead.
#define WAIT_OBJECT_0 0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 1u
#define OPEN_EXISTING 3u
#define CREATE_ALWAYS 2u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
// Every bit is set, the directory bit included, so check for this value before testing
// FILE_ATTRIBUTE_DIRECTORY.
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define PAGE_READONLY 2u
#define FILE_MAP_READ 4u

// Holds a single pointer only, so the shared code may use it just through the four calls below,
// never by its fields.
struct CRITICAL_SECTION {
  void* lock;
};
// Declared, never defined: callers can pass only a pointer to it, and nothing here can read one.
struct SECURITY_ATTRIBUTES;

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int size, wchar_t* out,
                        int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* text, int size, char* out,
                        int outSize, const char* defaultChar, BOOL* usedDefault);
int LCMapStringW(DWORD locale, DWORD flags, const wchar_t* source, int sourceSize,
                 wchar_t* dest, int destSize);
int CompareStringOrdinal(const wchar_t* a, int aSize, const wchar_t* b, int bSize,
                         BOOL ignoreCase);
// Takes an argument list that is already started, so the caller wraps the call between va_start
// and va_end.
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

DWORD GetLastError();
BOOL CloseHandle(HANDLE handle);
BOOL FindClose(HANDLE handle);
// HKEY points to an incomplete struct, a type apart from HANDLE, so a key passed where a handle is
// wanted does not compile, nor the reverse.
LONG RegCloseKey(HKEY key);
void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

HANDLE CreateEventW(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Files: only the one the fuzz target registered (NativeFile) can be opened.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, DWORD* high);
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                    size_t size);
BOOL UnmapViewOfFile(const void* view);
BOOL DeleteFileW(LPCWSTR path);
